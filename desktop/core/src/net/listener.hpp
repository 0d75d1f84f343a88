#pragma once
// TCP listeners and accepted connections that no program this one starts inherits: each
// descriptor is close-on-exec from the moment it exists (Asio's own open and accept set no such
// flag, so a child started in between would keep a copy).
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <utility>

#include "runtime/runtime.hpp"

namespace tvl::net {

using Tcp = boost::asio::ip::tcp;

// Opens `acceptor` for `endpoint`, binds and listens. Address reuse only skips the closed
// connections of an earlier listener; a port another socket listens on stays refused.
boost::system::error_code listen_on(Tcp::acceptor& acceptor, const Tcp::endpoint& endpoint);

// Decides on an accepted connection by its two ends before a socket is made of it: false closes
// it unread. It runs on the accepting task, once a connection, so it must be quick.
using PeerFilter = std::function<bool(const Tcp::endpoint& local, const Tcp::endpoint& remote)>;

// The next connection that `filter` takes (every one without a filter), its socket on `ex`, or the
// accept's error (operation_aborted when the wait was cancelled or the acceptor closed). The
// refused ones are closed as they come, however many wait, and a flood of them still lets the
// runtime's other work run in between.
runtime::Task<std::pair<boost::system::error_code, Tcp::socket>> accept_on(Tcp::acceptor& acceptor,
                                                                          runtime::Executor ex,
                                                                          const PeerFilter& filter = {});

}  // namespace tvl::net
