#pragma once
// The browser sign-in's listener on 127.0.0.1: it waits for the one redirect request of the
// browser and answers it with a small page (other requests get a 404 and the wait goes on).
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "auth/errors.hpp"
#include "auth/redirect.hpp"
#include "runtime/clock.hpp"

namespace tvl::auth {

using Listener = boost::asio::ip::tcp::acceptor;

// A listener on 127.0.0.1:`port` (0 picks a free port), or PortBusy when it cannot be bound.
std::expected<Listener, LoopbackError> bind_loopback(runtime::Executor ex, std::uint16_t port);

// Serves connections one at a time until a request for "/callback" arrives; answers a code
// with the success page and a refusal with the failure page. Never returns NotCallback.
runtime::Task<RedirectOutcome> wait_for_redirect(Listener& listener, std::string expected_state,
                                                 runtime::Clock& clock);

}  // namespace tvl::auth
