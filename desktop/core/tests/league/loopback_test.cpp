#include "league/loopback.hpp"

#include <gtest/gtest.h>

#include "league/live_client.hpp"

namespace tvl::league {
namespace {

TEST(Loopback, AcceptedBasesAreRebuiltFromTheParse) {
  struct Case {
    std::string url;
    std::string rebuilt;
  };
  const Case cases[] = {
      {"https://127.0.0.1:2999", "https://127.0.0.1:2999"},
      {"http://127.0.0.1:2999", "http://127.0.0.1:2999"},
      {"wss://127.0.0.1:2999", "wss://127.0.0.1:2999"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"https://127.0.0.1/", "https://127.0.0.1/"},
      {"https://127.0.0.1:2999/liveclientdata?x=1#top", "https://127.0.0.1:2999/liveclientdata?x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(require_loopback(c.url), c.rebuilt) << c.url;
}

TEST(Loopback, RefusedUrlsKeepTheCallersText) {
  const std::string refused[] = {
      "https://127.0.0.1:1@evil.example/",  // the host a URL parser reads is evil.example
      "https://user:pw@127.0.0.1:2999/",
      "https://127.0.0.1:2999@127.0.0.1/",
      "https://localhost:2999",
      "https://127.0.0.10:2999",
      "https://127.0.0.1.evil.example/",
      "https://127.0.0.1x:2999",
      "https://127.1:2999",
      "https://[::1]:2999",
      "https://127.0.0.1?x=1",
      "https://127.0.0.1#f",
      "HTTPS://127.0.0.1:2999",
      "ftp://127.0.0.1/",
      "https://127.0.0.1:abc/",
      "https://127.0.0.1:99999/",
      "https://127.0.0.1:2999/a b",
      "",
  };
  for (const auto& url : refused) {
    auto r = require_loopback(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), LocalError::not_loopback(url));
    EXPECT_EQ(local_error_text(r.error()), "refusing non-loopback host in " + url);
  }
}

TEST(Loopback, RequestUrlsAreCheckedWhole) {
  EXPECT_EQ(loopback_url("https://127.0.0.1:2999", "/liveclientdata/gamestats"),
            "https://127.0.0.1:2999/liveclientdata/gamestats");
  EXPECT_FALSE(loopback_url("https://127.0.0.1:2999", "@evil.example/").has_value());
  EXPECT_FALSE(loopback_url("https://127.0.0.1", ".evil.example/").has_value());
}

TEST(LocalErrorText, EveryKind) {
  struct Case {
    LocalError error;
    std::string text;
  };
  const Case cases[] = {
      {LocalError::not_loopback("https://x/"), "refusing non-loopback host in https://x/"},
      {LocalError::not_running(), "nothing is listening (connection refused)"},
      {LocalError::timeout(), "request timed out"},
      {LocalError::http_status(503, "/liveclientdata/gamestats"), "HTTP 503 for /liveclientdata/gamestats"},
      {LocalError::json("/liveclientdata/gamestats", "duplicate member \"gameTime\""),
       "invalid JSON for /liveclientdata/gamestats: duplicate member \"gameTime\""},
      {LocalError::transport("connection reset"), "transport error: connection reset"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_error_text(c.error), c.text);
}

TEST(GameStatsShape, ReadingRules) {
  struct Case {
    std::string body;
    std::optional<GameStats> want;  // none: the reader refuses
  };
  const Case cases[] = {
      {R"({"gameTime":12})", GameStats{"", 12.0, "", 0, ""}},
      {R"( {"gameMode":"CLASSIC","gameTime":61.5,"mapName":"Map11","mapNumber":11,"mapTerrain":"Default"} )",
       GameStats{"CLASSIC", 61.5, "Map11", 11, "Default"}},
      {R"({"gameTime":3,"extra":{"nested":[1,{"x":null}]},"more":null})", GameStats{"", 3.0, "", 0, ""}},
      {R"({})", GameStats{}},
      {R"({"gameTime":"12"})", std::nullopt},
      {R"({"gameTime":null})", std::nullopt},
      {R"({"mapNumber":11.0})", std::nullopt},
      {R"({"mapNumber":9223372036854775808})", std::nullopt},
      {R"({"gameMode":5})", std::nullopt},
      {R"({"gameTime":1,"gameTime":2})", std::nullopt},
      {R"({"gameTime":1} x)", std::nullopt},
      {"", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = tvl::json::decode_text<GameStats>(c.body);
    if (c.want)
      EXPECT_EQ(r, *c.want) << c.body;
    else
      EXPECT_FALSE(r.has_value()) << c.body;
  }
  auto dup = tvl::json::decode_text<GameStats>(R"({"gameTime":1,"gameTime":2})");
  EXPECT_NE(dup.error().message.find("gameTime"), std::string::npos);
}

}  // namespace
}  // namespace tvl::league
