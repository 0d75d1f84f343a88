#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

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
  EXPECT_EQ(loop.run(browse(port, "GET /callback?state=wrong&code=k HTTP/1.1\r\n\r\n")), page_answer(false));
  loop.settle();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<RedirectRejected>(*outcome));
  EXPECT_EQ(std::get<RedirectRejected>(*outcome).error.text(), "redirect did not match this sign-in");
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
