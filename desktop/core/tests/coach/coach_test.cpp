// The coach's site calls against the fake site: the id tests, the CoachError vocabulary, the
// refusal log line and the thread commands.
#include <gtest/gtest.h>

#include "coach/coach.hpp"
#include "coach/threads.hpp"
#include "support/coach_rig.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::coach {
namespace {

using test::site_answer;

// The cases fix the limits of a match id. The part before the underscore is in capitals: two
// characters pass, one and six fail. The number may have 20 digits but not 21, and a second
// underscore is refused.
TEST(CoachIds, MatchAndThreadIdTests) {
  for (auto id : {"EUW1_1234567890", "KR_1", "BR1_12345678901234567890"}) EXPECT_TRUE(valid_match_id(id)) << id;
  for (auto id : {"EUW1_", "euw1_1", "A_1", "ABCDEF_1", "EUW1", "EUW1_12_3", "BR1_123456789012345678901", "_1", ""})
    EXPECT_FALSE(valid_match_id(id)) << id;
  // A coach id may be 64 characters long but not 65, and letters, digits and hyphens pass. The
  // refused characters include the slash, the dot, the percent sign and the question mark, which
  // have a meaning of their own in a URL.
  EXPECT_TRUE(valid_coach_id("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(valid_coach_id(std::string(64, 'a')));
  for (auto id : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("a_b"), std::string("a/b"),
                  std::string("a.b"), std::string("a%2f"), std::string("a?b")})
    EXPECT_FALSE(valid_coach_id(id)) << id;
}

// One answer of the site and the error text it must become. An empty `retry_after` means that the
// header was absent, and `text` is the whole compact JSON, so a missing or extra key fails the
// case.
struct ErrorCase {
  std::string name;
  int status;
  std::string body;
  std::optional<std::string> retry_after;
  std::string text;
};
using tvl::test::PrintTo;
class CoachErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CoachErrorTest, WritesTheSitesRefusal) {
  const auto& c = GetParam();
  // The view points into the test parameter, which outlives the call, so no copy of the header is
  // needed.
  std::optional<std::string_view> ra;
  if (c.retry_after) ra = *c.retry_after;
  EXPECT_EQ(coach_error(c.status, c.body, ra), c.text);
}

// A string in the body's `error` field becomes the code. Without one the status decides: 401 gives
// signed_out, 404 not_found, 429 rate_limited, 503 unavailable and 418 plain http. The number 7 as
// `error` therefore falls back to signed_out. The retry time is taken from whole seconds, so "+5"
// gives 5, while a date, "-3" and "1.5" give null.
INSTANTIATE_TEST_SUITE_P(
    Table, CoachErrorTest,
    testing::Values(
        ErrorCase{"site code and message", 429, R"({"error":"quota","message":"later"})", "30",
                  R"({"code":"quota","message":"later","retryAfterS":30,"status":429})"},
        ErrorCase{"html 503", 503, "<html>down</html>", std::nullopt,
                  R"({"code":"unavailable","message":"","retryAfterS":null,"status":503})"},
        ErrorCase{"teapot plus five", 418, "", "+5", R"({"code":"http","message":"","retryAfterS":5,"status":418})"},
        ErrorCase{"http date", 429, "", "Wed, 21 Oct 2026 07:28:00 GMT",
                  R"({"code":"rate_limited","message":"","retryAfterS":null,"status":429})"},
        ErrorCase{"negative and fraction", 401, R"({"error":7})", "-3",
                  R"({"code":"signed_out","message":"","retryAfterS":null,"status":401})"},
        ErrorCase{"not found", 404, "null", "1.5", R"({"code":"not_found","message":"","retryAfterS":null,"status":404})"}),
    test::NameOfCase{});

// The match id travels in the query, while the log entry names the bare path. The test checks both
// sides: the query did reach the site, and the id appears nowhere in the captured log text.
TEST(CoachCall, RefusalCarriesTheSitesCodeAndLogsThePathWithoutItsQuery) {
  test::CoachRig rig;
  rig.site.route("GET", "/api/coach/chips",
                 site_answer(429, R"({"error":"quota","message":"later"})", {{"retry-after", "30"}}));
  // The capture has to exist before the call, since the refusal is logged while the call runs.
  log::Capture logs;

  EXPECT_EQ(rig.outcome(coach_chips(rig.coach, "EUW1_123")),
            R"({"code":"quota","message":"later","retryAfterS":30,"status":429})");
  auto sent = rig.site.requests_to("/api/coach/chips");
  // The size is asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(sent[0].query, "match=EUW1_123");
  auto refused = logs.named("coach call refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].target, "tvl_desktop::coach");
  EXPECT_EQ(refused[0].field("path"), "/api/coach/chips");
  EXPECT_EQ(refused[0].field("status"), "429");
  EXPECT_EQ(logs.text().find("EUW1_123"), std::string::npos);
}

// These calls hand the site's JSON on as it came, whether array or object, and an empty 204 body
// becomes null.
TEST(CoachCall, AnswersWithoutAnErrorStatusAreValues) {
  test::CoachRig rig;
  test::add_coach_routes(rig.site);
  rig.site.route("GET", "/api/coach/threads", site_answer(200, "[1,2]"));
  EXPECT_EQ(rig.outcome(coach_threads(rig.coach, "EUW1_1")), "[1,2]");
  EXPECT_EQ(rig.outcome(coach_delete(rig.coach, "th-1")), "null");  // 204 without a body
  EXPECT_EQ(rig.outcome(coach_thread(rig.coach, "th-1")), R"({"turns":[]})");

  EXPECT_EQ(rig.outcome(coach_cancel(rig.coach, "tu-9")), R"({"ok":true})");
  auto cancel = rig.site.requests_to("/api/coach/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  // The turn id goes in a JSON body, not in the path or the query, hence the content type checked
  // below.
  EXPECT_EQ(cancel[0].body, R"({"turnId":"tu-9"})");
  EXPECT_EQ(cancel[0].header("content-type"), "application/json");
}

// The routes are there so that a call which slipped through would be answered and recorded. The
// empty request list then shows that the refusal came before any traffic.
TEST(CoachCall, RefusedIdsAndNoSignInSendNothing) {
  test::CoachRig rig;
  test::add_coach_routes(rig.site);
  // A refusal made on this side has just a code and a status. The site's refusals also carry
  // `message` and `retryAfterS`.
  const std::string not_found = R"({"code":"not_found","status":404})";
  EXPECT_EQ(rig.outcome(coach_threads(rig.coach, "euw1_1")), not_found);
  EXPECT_EQ(rig.outcome(coach_chips(rig.coach, "EUW1_")), not_found);
  EXPECT_EQ(rig.outcome(coach_thread(rig.coach, "../me")), not_found);
  EXPECT_EQ(rig.outcome(coach_delete(rig.coach, "")), not_found);
  // A bad turn id gives bad_request with 400, unlike the match and thread ids above, which give
  // not_found with 404.
  EXPECT_EQ(rig.outcome(coach_cancel(rig.coach, "a?b")), R"({"code":"bad_request","status":400})");
  EXPECT_TRUE(rig.site.requests().empty());

  // The first field of the failure decides the code: true means signed out and gives 401, false
  // means the token could not be had for now and gives offline with status 0. The ids used here
  // are valid, so the token is the sole reason for the refusal.
  rig.tokens->failure = api::TokenFailure{true, "signed out"};
  EXPECT_EQ(rig.outcome(coach_threads(rig.coach, "EUW1_1")), R"({"code":"signed_out","status":401})");
  rig.tokens->failure = api::TokenFailure{false, "auth service unreachable"};
  EXPECT_EQ(rig.outcome(coach_chips(rig.coach, "EUW1_1")), R"({"code":"offline","status":0})");
  // The list is still empty, so the token is obtained before anything is sent to the site.
  EXPECT_TRUE(rig.site.requests().empty());
}

// With the site stopped there is no HTTP status to report, so the error carries 0, the same text
// as for an unreachable token service.
TEST(CoachCall, NoAnswerIsOffline) {
  test::CoachRig rig;
  rig.site.stop();
  EXPECT_EQ(rig.outcome(coach_chips(rig.coach, "EUW1_1")), R"({"code":"offline","status":0})");
}

}  // namespace
}  // namespace tvl::coach
