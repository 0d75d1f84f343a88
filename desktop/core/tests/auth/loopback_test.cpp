#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <vector>

#include "auth/loopback.hpp"
#include "support/loop.hpp"

namespace tvl::auth {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr const char* kState = "abcDEF123-_xyzXYZ0987w";

// Plays the browser: sends `request` and reads the whole answer.
runtime::Task<std::string> browse(std::uint16_t port, std::string request) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
  std::string answer;
  auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(answer), asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)n;
  co_return answer;
}

// What the listener sends on `socket` before closing it; gives up after ten seconds (error
// timed_out), so a connection the listener wrongly keeps open fails the test instead of hanging
// it. (Asio's own blocking read waits past a receive timeout, so the wait is a poll here.)
std::string read_until_closed(tcp::socket& socket, boost::system::error_code& ec) {
  constexpr std::chrono::seconds kLimit{10};
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::string got;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{socket.native_handle(), POLLIN, 0};
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ec = asio::error::timed_out;
      return got;
    }
    char buf[4096];
    const auto n = ::recv(socket.native_handle(), buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ec = n == 0 ? boost::system::error_code(asio::error::eof)
                : boost::system::error_code(errno, boost::system::system_category());
    return got;
  }
}

runtime::Task<void> wait(Listener& listener, runtime::Clock& clock, std::optional<RedirectOutcome>& out) {
  out = co_await wait_for_redirect(listener, kState, clock);
}

// A listener on a free port, waiting for the redirect.
struct Waiting {
  test::Loop loop;
  Listener listener = bind_loopback(loop.executor(), 0).value();
  std::uint16_t port = listener.local_endpoint().port();
  std::optional<RedirectOutcome> outcome;
  Waiting() { loop.spawn(wait(listener, loop.clock, outcome)); }
};

TEST(Loopback, OtherRequestsGet404AndTheCallbackEndsTheWait) {
  Waiting w;
  auto& [loop, listener, port, outcome] = w;
  for (const char* other : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HEAD /callback HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(loop.run(browse(port, other)), not_found_answer());
    EXPECT_FALSE(outcome);
  }
  EXPECT_EQ(loop.run(browse(port, std::string("GET /callback?state=") + kState + "&error=nope HTTP/1.1\r\n\r\n")),
            page_answer(false));
  loop.settle();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<RedirectDenied>(*outcome));
  EXPECT_EQ(std::get<RedirectDenied>(*outcome).error, "nope");
}

// A callback that is not this sign-in's (a forged one, or an old tab's) gets the failure page
// and ends nothing: the member's own callback still signs in.
TEST(Loopback, ACallbackWithAnotherStateIsRefusedAndTheWaitGoesOn) {
  Waiting w;
  auto& [loop, listener, port, outcome] = w;
  for (const char* forged : {"GET /callback?state=wrong&code=k HTTP/1.1\r\n\r\n", "GET /callback?code=k HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(loop.run(browse(port, forged)), page_answer(false));
    loop.settle();
    EXPECT_FALSE(outcome);
  }
  EXPECT_EQ(loop.run(browse(port, std::string("GET /callback?state=") + kState + "&code=real HTTP/1.1\r\n\r\n")),
            page_answer(true));
  loop.settle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<RedirectCode>(*outcome).code, "real");
}

// Silent connections are served beside the callback, each with its own five seconds.
TEST(Loopback, ThirtySilentConnectionsDoNotHoldUpTheCallback) {
  Waiting w;
  auto& [loop, listener, port, outcome] = w;
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 30; ++i) {
    silent.emplace_back(loop.executor());
    silent.back().connect({asio::ip::address_v4::loopback(), port});
  }
  loop.settle();
  // No virtual time passes: the callback is answered while the others still wait.
  EXPECT_EQ(loop.run(browse(port, std::string("GET /callback?state=") + kState + "&code=c HTTP/1.1\r\n\r\n"),
                     std::chrono::seconds(0)),
            page_answer(true));
  loop.settle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<RedirectCode>(*outcome).code, "c");
  // The wait is over: the connections still open are closed unanswered.
  boost::system::error_code ec;
  EXPECT_EQ(read_until_closed(silent.front(), ec), "");
  EXPECT_EQ(ec, asio::error::eof);
}

// A page can open many connections that send nothing (preconnects); when the listener is full,
// the oldest silent one makes way, so the browser's redirect always gets in at once.
TEST(Loopback, PastTheConnectionLimitTheOldestSilentConnectionMakesWay) {
  Waiting w;
  auto& [loop, listener, port, outcome] = w;
  constexpr std::size_t kSilent = 40;
  std::vector<tcp::socket> silent;
  for (std::size_t i = 0; i < kSilent; ++i) {
    silent.emplace_back(loop.executor());
    silent.back().connect({asio::ip::address_v4::loopback(), port});
    loop.settle();
  }
  // The oldest made way, closed unanswered; the others still wait for their request.
  const std::size_t made_way = kSilent - kMaxSignInConnections;
  for (std::size_t i = 0; i < made_way; ++i) {
    boost::system::error_code ec;
    EXPECT_EQ(read_until_closed(silent[i], ec), "") << i;
    EXPECT_EQ(ec, asio::error::eof) << i;
  }
  pollfd waiting{silent[made_way].native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the next one is still open";
  // No virtual time passes: none of them has had its five seconds.
  EXPECT_EQ(loop.run(browse(port, std::string("GET /callback?state=") + kState + "&code=c HTTP/1.1\r\n\r\n"),
                     std::chrono::seconds(0)),
            page_answer(true));
  loop.settle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<RedirectCode>(*outcome).code, "c");
}

TEST(Loopback, SilentConnectionIsDroppedAfterFiveSeconds) {
  Waiting w;
  auto& [loop, listener, port, outcome] = w;
  tcp::socket silent(loop.executor());
  silent.connect({asio::ip::address_v4::loopback(), port});
  loop.settle();
  loop.advance(std::chrono::seconds(5));
  std::string got;
  boost::system::error_code ec;
  asio::read(silent, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(got, "");  // closed unanswered
  EXPECT_EQ(loop.run(browse(port, std::string("GET /callback?state=") + kState + "&code=c HTTP/1.1\r\n")),
            page_answer(true));
  loop.settle();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<RedirectCode>(*outcome).code, "c");
}

TEST(Loopback, BusyPortIsRefused) {
  test::Loop loop;
  auto first = bind_loopback(loop.executor(), 0);
  ASSERT_TRUE(first);
  auto port = first->local_endpoint().port();
  auto second = bind_loopback(loop.executor(), port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "port " + std::to_string(port) + " is busy");
}

}  // namespace
}  // namespace tvl::auth
