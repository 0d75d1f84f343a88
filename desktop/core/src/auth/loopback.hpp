#pragma once
// The browser sign-in's listener on 127.0.0.1: it waits for the one redirect request of the
// browser and answers it with a small page (other requests get a 404 and the wait goes on).
// Only this user's processes are served, several connections at once, each within its own time
// limit, so neither another user nor a silent connection can end or hold up the sign-in.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "auth/errors.hpp"
#include "auth/redirect.hpp"
#include "runtime/clock.hpp"

namespace tvl::auth {

using Listener = boost::asio::ip::tcp::acceptor;

// Connections the listener serves at once; one more is closed as soon as it is accepted.
inline constexpr std::size_t kMaxSignInConnections = 32;

// A listener on 127.0.0.1:`port` (0 picks a free port), or PortBusy when it cannot be bound.
std::expected<Listener, LoopbackError> bind_loopback(runtime::Executor ex, std::uint16_t port);

// Serves connections until a request for "/callback" with this sign-in's state arrives; answers
// a code with the success page and a refusal with the failure page. A callback with another
// state gets the failure page and the wait goes on. Never returns NotCallback.
runtime::Task<RedirectOutcome> wait_for_redirect(Listener& listener, std::string expected_state,
                                                 runtime::Clock& clock);

}  // namespace tvl::auth
