#include "auth/loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>

#include "runtime/timeout.hpp"

namespace tvl::auth {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t kReadBytes = 8192;
constexpr auto kReadLimit = std::chrono::seconds(5);
// Pause after a failed accept, so a lasting failure does not spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

void rethrow_if_cancelled(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

runtime::Task<std::optional<std::size_t>> read_once(tcp::socket& socket, std::string& buffer) {
  auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return n;
}

}  // namespace

std::expected<Listener, LoopbackError> bind_loopback(runtime::Executor ex, std::uint16_t port) {
  Listener listener(ex);
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  // Reuse of the address only skips the previous attempt's closed connections; a port another
  // socket listens on stays refused.
  listener.open(endpoint.protocol(), ec);
  if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return listener;
  return std::unexpected(LoopbackError{LoopbackError::Kind::PortBusy, port});
}

runtime::Task<RedirectOutcome> wait_for_redirect(Listener& listener, std::string expected_state,
                                                 runtime::Clock& clock) {
  for (;;) {
    auto [accept_ec, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    rethrow_if_cancelled(accept_ec);
    if (accept_ec) {
      co_await clock.sleep_for(kAcceptRetry);
      continue;
    }
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec || !peer.address().is_loopback()) continue;  // closed unanswered

    std::string buffer(kReadBytes, '\0');
    auto n = co_await runtime::with_timeout(clock, kReadLimit, read_once(socket, buffer));
    if (!n || !*n) continue;
    buffer.resize(**n);

    RedirectOutcome outcome = parse_redirect(utf8_lossy(buffer), expected_state);
    bool callback = !std::holds_alternative<NotCallback>(outcome);
    std::string answer = callback ? page_answer(std::holds_alternative<RedirectCode>(outcome)) : not_found_answer();
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    rethrow_if_cancelled(write_ec);
    (void)written;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
    if (callback) co_return outcome;
  }
}

}  // namespace tvl::auth
