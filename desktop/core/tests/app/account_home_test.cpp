// The home data load and the start-up task against the fake site.
#include <gtest/gtest.h>

#include "app/account.hpp"
#include "support/app_rig.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::app {
namespace {

using test::answer;

// In the table, a row with an empty `warning` expects the state "loaded" and no log line, and a
// row with text expects "failed" and one warning. The rows that fail are also the ones that keep
// the old data.
struct HomeCase {
  const char* name;
  int status;
  const char* body;
  bool kept;                 // the old home data stays
  const char* warning;       // the `error` of "home data not loaded", or empty; the load's failure
};
using tvl::test::PrintTo;

class HomeLoads : public testing::TestWithParam<HomeCase> {};

// The old value is set before the load, so that a replaced value, an emptied one and an untouched
// one can be told apart: the 200 object leaves {"rank":"gold"}, the 404 leaves nothing, and the
// 500 leaves {"old":true}.
TEST_P(HomeLoads, ReplaceEmptyOrKeepAndTellThePages) {
  const auto& c = GetParam();
  test::AppRig rig;
  rig.store_token();
  auto old = json::Json{{"old", true}};
  rig.app->home_data.set(old);
  rig.site.route("GET", "/api/desktop/home", answer(c.status, c.body));
  log::Capture logs;
  rig.loop.run(load_home(*rig.app));
  auto warnings = logs.named("home data not loaded");
  auto load = rig.app->home_load.get();
  if (*c.warning) {
    // Ends the test on any other count, because the lines below index `warnings[0]`.
    ASSERT_EQ(warnings.size(), 1u);
    // Compared as a prefix: the 429 row stops after "retry in " and leaves the rest of the text
    // open.
    EXPECT_TRUE(warnings[0].field("error")->starts_with(c.warning)) << *warnings[0].field("error");
    // The pages learn the failure, to show it with a retry in place of an empty account.
    EXPECT_EQ(load.state, "failed");
    EXPECT_EQ(load.error, warnings[0].field("error"));
  } else {
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(load.state, "loaded");
    EXPECT_EQ(load.error, std::nullopt);
  }
  // The order of the branches matters. The 404 row has an empty body, which is not JSON, so it
  // must be taken before the last branch parses the body and calls `value()`.
  auto home = rig.app->home_data.get();
  if (c.kept)
    EXPECT_EQ(home, old);
  else if (c.status == 404)
    EXPECT_EQ(home, std::nullopt);
  else
    EXPECT_EQ(home, json::parse(c.body).value());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HomeLoads,
    testing::Values(HomeCase{"object", 200, R"({"rank":"gold"})", false, ""},
                    HomeCase{"not found", 404, "", false, ""},
                    HomeCase{"empty body", 200, "", true, "unexpected platform response"},
                    HomeCase{"array", 200, "[1]", true, "unexpected platform response"},
                    HomeCase{"rate limited", 429, "", true, "platform limit reached, retry in "},
                    HomeCase{"server error", 500, "", true, "platform answered HTTP 500"}),
    tvl::test::NameOfCase{});

// No token is stored here, and that alone keeps the task from sending a request. The load state
// then stays at "loading", neither "loaded" nor "failed".
TEST(AccountAndHomeTask, SignedOutSendsAndEmitsNothing) {
  test::AppRig rig;
  rig.loop.run(account_and_home_task(rig.shell, rig.app));
  EXPECT_TRUE(rig.site.requests().empty());
  EXPECT_EQ(rig.changed_events(), 0u);
  EXPECT_EQ(rig.view()["homeLoad"]["state"], "loading");
}

TEST(AccountAndHomeTask, SignedInLoadsBothThenTellsThePages) {
  test::AppRig rig;
  rig.store_token();
  rig.site.route("GET", "/api/desktop/me", answer(200, R"({"riotId":"Ana#BR1"})"));
  rig.site.route("GET", "/api/desktop/home", answer(200, R"({"matches":[]})"));
  rig.loop.run(account_and_home_task(rig.shell, rig.app));
  EXPECT_EQ(rig.app->account.get().me->riot_id, "Ana#BR1");
  EXPECT_TRUE(rig.app->home_data.get());
  // One event covers both loads, so a second one sent after the account or after the home data
  // would fail here.
  EXPECT_EQ(rig.changed_events(), 1u);
  EXPECT_EQ(rig.view()["homeLoad"]["state"], "loaded");
}

}  // namespace
}  // namespace tvl::app
