#pragma once
// TCP listeners and accepted connections that no program this one starts inherits: each
// descriptor is close-on-exec from the moment it exists (Asio's own open and accept set no such
// flag, so a child started in between would keep a copy).
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <utility>

#include "runtime/runtime.hpp"

namespace tvl::net {

using Tcp = boost::asio::ip::tcp;

// Opens `acceptor` for `endpoint`, binds and listens. Address reuse only skips the closed
// connections of an earlier listener; a port another socket listens on stays refused.
boost::system::error_code listen_on(Tcp::acceptor& acceptor, const Tcp::endpoint& endpoint);

// The next connection, its socket on `ex`, or the accept's error (operation_aborted when the
// wait was cancelled or the acceptor closed).
runtime::Task<std::pair<boost::system::error_code, Tcp::socket>> accept_on(Tcp::acceptor& acceptor,
                                                                          runtime::Executor ex);

}  // namespace tvl::net
