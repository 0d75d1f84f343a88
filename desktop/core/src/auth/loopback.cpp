#include "auth/loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <map>
#include <memory>

#include "net/listener.hpp"
#include "platform/peer_user.hpp"
#include "runtime/notify.hpp"
#include "runtime/timeout.hpp"

namespace tvl::auth {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The request's head is read once, into this much.
constexpr std::size_t kReadBytes = 8192;
// Each connection has this long to send its request, and then this long again to take the answer.
constexpr auto kReadLimit = std::chrono::seconds(5);
constexpr auto kWriteLimit = std::chrono::seconds(5);
// Pause after a failed accept, so a lasting failure does not spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// What the wait and its connections share. They all run on one strand, so it needs no lock.
struct Waiting {
  Waiting(std::string state, runtime::Clock& c) : expected_state(std::move(state)), clock(c) {}
  std::string expected_state;
  runtime::Clock& clock;
  std::optional<RedirectOutcome> outcome;  // the callback that ended the wait
  runtime::Notify done;
  // The open connections by age (ids rise), each with whether its request has arrived.
  struct Open {
    std::shared_ptr<tcp::socket> socket;
    bool heard = false;
  };
  std::map<std::uint64_t, Open> open;
  std::uint64_t next_id = 0;
};

// Makes room for a new connection: the oldest one that has sent nothing yet is closed unanswered
// (its wait for the request ends at once). False when every open one is being answered.
bool make_way(Waiting& w) {
  for (auto it = w.open.begin(); it != w.open.end(); ++it) {
    if (it->second.heard) continue;
    boost::system::error_code ignored;
    it->second.socket->close(ignored);
    w.open.erase(it);
    return true;
  }
  return false;
}

// Closes the connections still open when the wait ends, however it ends.
struct CloseOnExit {
  std::shared_ptr<Waiting> w;
  ~CloseOnExit() {
    boost::system::error_code ignored;
    for (auto& [id, conn] : w->open) conn.socket->close(ignored);
  }
};

runtime::Task<std::optional<std::size_t>> read_once(tcp::socket& socket, std::string& buffer) {
  auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return n;
}

runtime::Task<void> write_answer(tcp::socket& socket, const std::string& answer) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  (void)ec;  // a failed write changes nothing: the outcome stands
  (void)n;
}

// A browser of this user on this machine: another user's process is refused before a byte of
// its request is read, and so is a peer whose owner the system does not tell.
bool from_this_user(const tcp::endpoint& local, const tcp::endpoint& remote) {
  if (!remote.address().is_loopback()) return false;
  auto owner = platform::tcp_peer_user(local.address().to_string(), local.port(), remote.address().to_string(),
                                       remote.port());
  return owner && *owner == platform::own_user();
}

// A callback for this sign-in ends the wait; one whose state does not match is answered with
// the failure page and the wait goes on, so a forged request cannot end the member's sign-in.
bool ends_wait(const RedirectOutcome& outcome) {
  if (std::holds_alternative<NotCallback>(outcome)) return false;
  auto* rejected = std::get_if<RedirectRejected>(&outcome);
  return !rejected || rejected->error.kind != LoopbackError::Kind::StateMismatch;
}

runtime::Task<void> serve_connection(std::shared_ptr<Waiting> w, std::uint64_t id, std::shared_ptr<tcp::socket> socket) {
  std::string buffer(kReadBytes, '\0');
  auto n = co_await runtime::with_timeout(w->clock, kReadLimit, read_once(*socket, buffer));
  if (n && *n && !w->outcome) {
    if (auto it = w->open.find(id); it != w->open.end()) it->second.heard = true;
    buffer.resize(**n);
    RedirectOutcome outcome = parse_redirect(utf8_lossy(buffer), w->expected_state);
    bool callback = !std::holds_alternative<NotCallback>(outcome);
    std::string answer = callback ? page_answer(std::holds_alternative<RedirectCode>(outcome)) : not_found_answer();
    co_await runtime::with_timeout(w->clock, kWriteLimit, write_answer(*socket, answer));
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_send, ec);
    if (ends_wait(outcome) && !w->outcome) {
      w->outcome = std::move(outcome);
      w->done.notify();
    }
  }
  boost::system::error_code ec;
  socket->close(ec);
  w->open.erase(id);
}

runtime::Task<void> accept_connections(Listener& listener, std::shared_ptr<Waiting> w, runtime::Executor strand) {
  const net::PeerFilter filter = from_this_user;
  for (;;) {
    auto [ec, socket] = co_await net::accept_on(listener, strand, filter);
    if (ec == asio::error::operation_aborted || !listener.is_open()) co_return;
    if (ec) {
      co_await w->clock.sleep_for(kAcceptRetry);
      continue;
    }
    if (w->open.size() >= kMaxSignInConnections && !make_way(*w)) {
      socket.close(ec);  // closed unanswered
      continue;
    }
    auto id = w->next_id++;
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    w->open.emplace(id, Waiting::Open{shared});
    asio::co_spawn(strand, serve_connection(w, id, std::move(shared)), asio::detached);
  }
}

runtime::Task<RedirectOutcome> serve_until_callback(Listener& listener, std::shared_ptr<Waiting> w) {
  using namespace asio::experimental::awaitable_operators;
  auto strand = co_await asio::this_coro::executor;
  CloseOnExit closing{w};
  co_await (accept_connections(listener, w, strand) || w->done.wait());
  if (!w->outcome) throw boost::system::system_error(asio::error::operation_aborted);
  co_return std::move(*w->outcome);
}

}  // namespace

std::expected<Listener, LoopbackError> bind_loopback(runtime::Executor ex, std::uint16_t port) {
  Listener listener(ex);
  if (!net::listen_on(listener, tcp::endpoint(asio::ip::address_v4::loopback(), port))) return listener;
  return std::unexpected(LoopbackError{LoopbackError::Kind::PortBusy, port});
}

runtime::Task<RedirectOutcome> wait_for_redirect(Listener& listener, std::string expected_state,
                                                 runtime::Clock& clock) {
  auto w = std::make_shared<Waiting>(std::move(expected_state), clock);
  co_return co_await asio::co_spawn(asio::make_strand(listener.get_executor()), serve_until_callback(listener, w),
                                    asio::use_awaitable);
}

}  // namespace tvl::auth
