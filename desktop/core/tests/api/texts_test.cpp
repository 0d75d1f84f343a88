// Pure pieces of the site client: error texts, origins, 429 waits, reasons, query builders.
#include <gtest/gtest.h>

#include "api/endpoints.hpp"
#include "api/error.hpp"
#include "api/origins.hpp"
#include "api/query.hpp"
#include "api/retry.hpp"
#include "support/case_name.hpp"

namespace tvl::api {
namespace {

TEST(ApiErrorTest, DisplayTexts) {
  struct Case {
    ApiError error;
    std::string text;
  };
  const Case cases[] = {
      {ApiError::signed_out(), "signed out"},
      {ApiError::riot_id_not_linked(), "Riot ID not linked on the site"},
      {ApiError::http(404), "platform answered HTTP 404"},
      {ApiError::rate_limited(60), "platform limit reached, retry in 60 s"},
      {ApiError::unreachable("connection refused"), "platform unreachable: connection refused"},
      {ApiError::unexpected(), "unexpected platform response"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_error_display(c.error), c.text);
}

// Each occurrence is cut out and the blanks around it stay, which explains the two blanks in the
// middle of the expected text and the one at its end.
TEST(ApiErrorTest, TransportTextLosesTheUrl) {
  const std::string url = "https://store.example/desktop-clips/a.mp4?X-Amz-Signature=secret";
  EXPECT_EQ(without_url("failed to reach " + url + " twice " + url, url), "failed to reach  twice ");
}

struct OriginCase {
  const char* name;
  // No value stands for a variable that is not set; the table treats a blank one the same way.
  std::optional<std::string> env;
  std::vector<std::string> expected;
};
using tvl::test::PrintTo;

class SiteOriginsTest : public testing::TestWithParam<OriginCase> {};

// The built-in list is split at its commas, and blanks and closing slashes are removed. The ftp
// entry and the empty piece after the last comma are dropped, which leaves two origins.
TEST_P(SiteOriginsTest, FromEnvironment) {
  EXPECT_EQ(site_origins_from(GetParam().env, " https://a.example/ , ftp://x.example,https://b.example//,"),
            GetParam().expected);
}

// The environment replaces the built-in list only if it is valid UTF-8 and more than white space,
// which includes the no-break and the ideographic space. It then counts as one origin: it is not
// split at a comma or trimmed of blanks, and it needs no scheme. Only its closing slashes are
// removed.
INSTANTIATE_TEST_SUITE_P(
    Table, SiteOriginsTest,
    testing::Values(OriginCase{"unset", std::nullopt, {"https://a.example", "https://b.example"}},
                    OriginCase{"white space only", " \t\u00a0\u3000 ", {"https://a.example", "https://b.example"}},
                    OriginCase{"not unicode", std::string("https://x\xff"), {"https://a.example", "https://b.example"}},
                    OriginCase{"trailing slashes", "http://127.0.0.1:9//", {"http://127.0.0.1:9"}},
                    OriginCase{"comma kept", "https://a.x,https://b.x", {"https://a.x,https://b.x"}},
                    OriginCase{"spaces kept", " https://a.x ", {" https://a.x "}},
                    OriginCase{"no scheme needed", "site.example", {"site.example"}}),
    tvl::test::NameOfCase{});

// The order matters to the choice of origin: the first healthy entry wins and the last is the
// fallback.
TEST(SiteOriginsTest, BuiltInPairInOrder) {
  auto list = site_origins_from(std::nullopt, kBuiltInOrigins);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].starts_with("https://"));
  EXPECT_NE(list[0], list[1]);
}

TEST(PickSiteOriginTest, FirstHealthyElseLast) {
  const std::vector<std::string> two = {"a", "b"};
  EXPECT_EQ(pick_site_origin(two, {true, true}), "a");
  EXPECT_EQ(pick_site_origin(two, {false, true}), "b");
  // With no healthy origin the last one is still returned, so a caller has an address to try. Only
  // an empty list gives an empty text.
  EXPECT_EQ(pick_site_origin(two, {false, false}), "b");
  EXPECT_EQ(pick_site_origin({}, {}), "");
}

TEST(RetryAfterTest, HeaderThenBodyThenDefault) {
  struct Case {
    std::optional<std::string> header;
    std::string body;
    std::uint64_t seconds;
  };
  // The header is trimmed and may have a plus sign, but needs digits: "+" alone falls through to
  // the body and gives 20. A number too large for 64 bits falls through as well, and a date is not
  // read as a wait. The body counts only as an object with a whole, non-negative number, so "30"
  // in quotes and 1e2 give the default of 60. An oversized body is ignored even though it holds
  // 30.
  const Case cases[] = {
      {"2", "", 5},
      {"7200", "", 3600},
      {"+30", "", 30},
      {" 45 ", "", 45},
      {"-5", R"({"retryAfterS":120})", 120},
      {"+", R"({"retryAfterS":20})", 20},
      {"Wed, 21 Oct 2026 07:28:00 GMT", "", 60},
      {"99999999999999999999999", R"({"retryAfterS":9})", 9},
      {std::nullopt, R"({"retryAfterS":12.5})", 60},
      {std::nullopt, R"({"retryAfterS":-1})", 60},
      {std::nullopt, R"({"retryAfterS":"30"})", 60},
      {std::nullopt, R"({"retryAfterS":1e2})", 60},
      {std::nullopt, "[30]", 60},
      {std::nullopt, "not json", 60},
      {std::nullopt, R"({"retryAfterS":30,"pad":")" + std::string(3000, 'x') + "\"}", 60},
      {std::nullopt, R"({"retryAfterS":100000})", 3600},
  };
  // Only the first 40 characters of a body are printed, so the padded one does not flood the
  // failure message.
  for (const auto& c : cases)
    EXPECT_EQ(retry_after_secs(c.header, c.body), c.seconds) << c.header.value_or("(none)") << " / " << c.body.substr(0, 40);
}

TEST(ErrorReasonTest, ShortLowercaseWordsOnly) {
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  };
  // A reason may hold lower-case letters and underscores, from 1 to 40 of them: 40 pass and 41 do
  // not. One capital or digit rejects the whole word instead of being cut out, and a body that is
  // too long is not searched at all.
  const Case cases[] = {
      {R"({"reason":"no_stored_match"})", "no_stored_match"},
      {R"({"reason":"Bad"})", std::nullopt},
      {R"({"reason":"abc1"})", std::nullopt},
      {R"({"reason":")" + std::string(41, 'a') + "\"}", std::nullopt},
      {R"({"reason":")" + std::string(40, 'a') + "\"}", std::string(40, 'a')},
      {R"({"reason":""})", std::nullopt},
      {R"({"reason":7})", std::nullopt},
      {"", std::nullopt},
      {R"({"reason":"ok","pad":")" + std::string(3000, 'x') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_reason(c.body), c.reason) << c.body.substr(0, 40);
}

TEST(ClipsQueryTest, KeepsMembersThatPassTheirChecks) {
  struct Case {
    CloudQuery q;
    std::string query;
  };
  // A value that fails its check is left out of the query without an error, so a lone bad value
  // gives an empty text with no question mark. The cursor uses form encoding: a blank becomes +, a
  // real + becomes %2B, ~ becomes %7E, and é becomes its two UTF-8 bytes. It may have 512
  // characters but not 513.
  const Case cases[] = {
      {{}, ""},
      {{"BR1_123", "kill", std::nullopt}, "?match=BR1_123&kind=kill"},
      {{"br1_123", std::nullopt, std::nullopt}, ""},
      {{"BR1_12_3", std::nullopt, std::nullopt}, ""},
      {{"EUNE12_3", std::nullopt, std::nullopt}, ""},
      {{"BR1_", std::nullopt, std::nullopt}, ""},
      {{"B_1", std::nullopt, std::nullopt}, ""},
      {{std::nullopt, "fight", std::nullopt}, ""},
      {{std::nullopt, "Kill", std::nullopt}, ""},
      {{std::nullopt, std::nullopt, "a b/c=d+é"}, "?cursor=a+b%2Fc%3Dd%2B%C3%A9"},
      {{std::nullopt, std::nullopt, "*-._~"}, "?cursor=*-._%7E"},
      {{std::nullopt, std::nullopt, ""}, ""},
      {{std::nullopt, std::nullopt, std::string(513, 'c')}, ""},
      {{std::nullopt, "objective", std::string(512, 'c')}, "?kind=objective&cursor=" + std::string(512, 'c')},
  };
  for (const auto& c : cases) EXPECT_EQ(clips_query(c.q), c.query);
}

TEST(EndpointsTest, InsertedValuesAreEncoded) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Values are encoded so that they cannot leave their place in the path or query. The slashes in
  // "abc/../../me" become %2F, which makes its dots harmless, while a value that is just ".." has
  // to have the dots themselves encoded. A blank is %20 here, not the + of the clips query. The
  // commas between champions stay bare because they separate the names.
  const Case cases[] = {
      {endpoints::moments("BR1_1&x=y"), "/api/desktop/moments?match=BR1_1%26x%3Dy"},
      {endpoints::clip("abc/../../me"), "/api/desktop/clips/abc%2F..%2F..%2Fme"},
      {endpoints::clip(".."), "/api/desktop/clips/%2E%2E"},
      {endpoints::recording_part_url("9f-1a", 3), "/api/desktop/recordings/9f-1a/parts/3/url"},
      {endpoints::recording_part_complete("a b", 0), "/api/desktop/recordings/a%20b/parts/0/complete"},
      {endpoints::champ_select("build", "c", "Kai'Sa", "bottom", "gold+ plat&x=1"),
       "/api/desktop/champ-select/build?c=Kai%27Sa&role=bottom&rank=gold%2B%20plat%26x%3D1"},
      {endpoints::champ_select_comp({"Ahri", "Lee Sin"}, {"Nunu & Willump"}),
       "/api/desktop/champ-select/comp?mine=Ahri,Lee%20Sin&theirs=Nunu%20%26%20Willump"},
      {endpoints::grades("BR1_9"), "/api/desktop/grades?match=BR1_9"},
      {endpoints::coach_thread("t#1?x"), "/api/coach/threads/t%231%3Fx"},
      {endpoints::clips_list(clips_query({std::nullopt, "kill", std::nullopt})), "/api/desktop/clips?kind=kill"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, c.expected);
}

}  // namespace
}  // namespace tvl::api
