// The loopback client and the live-data reader against a fake game on 127.0.0.1.
#include <gtest/gtest.h>

#include "league/live_client.hpp"
#include "league/local.hpp"
#include "net/trust.hpp"
#include "support/fake_game.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace tvl::league {
namespace {

using namespace std::chrono_literals;
using tvl::test::FakeGame;
using tvl::test::TestCa;

// The order of the members matters: the fake game is built with a certificate from ca.
struct Game {
  TestCa ca = TestCa::make();
  FakeGame game{ca};
  tvl::test::Loop loop;

  // The extra slashes check that create trims the base; otherwise every path would begin with
  // several.
  LocalClient client(std::chrono::milliseconds timeout = 1500ms) {
    return LocalClient::create(game.base() + "//", timeout, ca.root_pem).value();
  }
  template <class T>
  std::expected<T, LocalError> get(const LocalClient& c, std::string path) {
    // The lambda captures nothing. Its arguments become coroutine parameters, so the path is moved
    // into the coroutine's own frame. The client is only referenced, which holds because run
    // returns after the task has finished.
    return loop.run([](const LocalClient& c, std::string p) -> tvl::runtime::Task<std::expected<T, LocalError>> {
      auto r = co_await c.get_json<T>(std::move(p));
      co_return r;
    }(c, std::move(path)));
  }
  std::expected<GameStats, LocalError> stats(const LocalClient& c) {
    return loop.run([](const LocalClient& c) -> tvl::runtime::Task<std::expected<GameStats, LocalError>> {
      auto r = co_await game_stats(c);
      co_return r;
    }(c));
  }
};

TEST(LiveClient, GameTimeFromTheStatistics) {
  Game g;
  // A whole number is accepted where a fraction is expected, and the members left out take their
  // defaults.
  g.game.set_stats_body(R"({"gameTime":12})");
  auto c = g.client();
  EXPECT_EQ(c.base(), g.game.base());
  auto stats = g.stats(c);
  ASSERT_TRUE(stats) << local_error_text(stats.error());
  EXPECT_EQ(stats->game_time, 12.0);
  EXPECT_EQ(stats->map_number, 0);
  ASSERT_EQ(g.game.requests().size(), 1u);
  EXPECT_EQ(g.game.requests()[0].target, "/liveclientdata/gamestats");
}

TEST(LiveClient, OtherShapes) {
  Game g;
  g.game.set_game_time(30.5);
  // The byte FF is never valid in UTF-8. The reader replaces it with U+FFFD, the bytes EF BF BD,
  // and keeps the rest of the name instead of failing.
  g.game.set_active_player("Me\xFF#BR1");
  g.game.add_event({{"EventName", "GameStart"}, {"EventTime", 0.1}});
  auto c = g.client();
  EXPECT_EQ(g.get<std::string>(c, "/liveclientdata/activeplayername"), "Me\xEF\xBF\xBD#BR1");
  auto events = g.get<tvl::json::Json>(c, "/liveclientdata/eventdata");
  ASSERT_TRUE(events);
  EXPECT_EQ((*events)["Events"][0]["EventName"], "GameStart");
  EXPECT_EQ(g.stats(c)->game_mode, "CLASSIC");
}

TEST(LiveClient, FailuresAndTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(FakeGame&)> script;
    // The expected start of the text; parser and transport details may follow it.
    std::string text;
  };
  const Case cases[] = {
      {"no game", [](FakeGame&) {}, "HTTP 404 for /liveclientdata/gamestats"},
      {"empty body", [](FakeGame& f) { f.set_stats_body(""); }, "invalid JSON for /liveclientdata/gamestats: "},
      {"a text for a number", [](FakeGame& f) { f.set_stats_body(R"({"gameTime":"12"})"); },
       "invalid JSON for /liveclientdata/gamestats: at gameTime: expected number"},
      {"a key twice", [](FakeGame& f) { f.set_stats_body(R"({"gameTime":1,"gameTime":2})"); },
       "invalid JSON for /liveclientdata/gamestats: duplicate member \"gameTime\""},
      {"stopped", [](FakeGame& f) { f.stop(); }, "nothing is listening (connection refused)"},
      {"stalled", [](FakeGame& f) { f.set_stalled(true); }, "request timed out"},
  };
  // Here 404 is an error, unlike in LcuClient where it means no value. A wrong type and a repeated
  // key are refused too, so a half-understood answer never becomes statistics.
  for (const auto& c : cases) {
    Game g;
    c.script(g.game);
    // The short timeout is what ends the stalled case.
    auto stats = g.stats(g.client(300ms));
    ASSERT_FALSE(stats) << c.name;
    EXPECT_TRUE(local_error_text(stats.error()).starts_with(c.text)) << c.name << ": " << local_error_text(stats.error());
  }
}

TEST(LiveClient, PeerOfAnotherRootIsNotReached) {
  // A different root with a different name, so the fake's certificate does not lead to it.
  auto other = TestCa::make({.name = "Someone Else"});
  Game g;
  g.game.set_game_time(1);
  auto c = LocalClient::create(g.game.base(), 1500ms, other.root_pem).value();
  auto stats = g.stats(c);
  ASSERT_FALSE(stats);
  // A failed certificate check is reported like a closed port: whatever listens there is not the
  // game. The handshake fails before a request is written, so the fake has seen none.
  EXPECT_EQ(stats.error(), LocalError::not_running());
  EXPECT_TRUE(g.game.requests().empty());
}

TEST(LiveClient, FakeGameOnAGivenPort) {
  auto ca = TestCa::make();
  std::uint16_t port;
  {
    // The inner block destroys the first fake and frees its port before the second one binds it.
    FakeGame first(ca);
    port = first.port();
  }
  FakeGame game(ca, {.port = port});
  EXPECT_EQ(game.port(), port);
  EXPECT_EQ(game.base(), "https://127.0.0.1:" + std::to_string(port));
}

TEST(LocalRoot, GivenOrBuiltIn) {
  auto ca = TestCa::make();
  // A given root is used as it stands and only an absent one selects the built-in. A text that is
  // no certificate fails instead of falling back.
  EXPECT_EQ(local_root(ca.root_pem), ca.root_pem);
  EXPECT_EQ(local_root(std::nullopt), std::string(net::game_publisher_root_pem()));
  EXPECT_FALSE(local_root(std::string("not a certificate")).has_value());
  // Everything before '@' is user information, so the host of this URL is evil.example although it
  // begins with the loopback address.
  EXPECT_EQ(LocalClient::create("https://127.0.0.1:1@evil.example/", 1s, ca.root_pem).error(),
            LocalError::not_loopback("https://127.0.0.1:1@evil.example/"));
}

}  // namespace
}  // namespace tvl::league
