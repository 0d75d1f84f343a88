/*
 * Checks what the main view shows and how it is written: job_views selects and orders jobs from a
 * stored sync state, and the encoders write members in a fixed order with nulls kept. The job list
 * is compared with a golden sync file, the view's JSON with a default MainView.
 */
#include "state/main_view.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace tvl::state {
namespace {

std::filesystem::path golden(const char* name) {
  return std::filesystem::path(TVL_SOURCE_DIR) / "desktop/core/tests/app/golden" / name;
}

TEST(JobViews, NewestEightWithoutSkippedOnes) {
  auto state = sync::load_sync_state(golden("sync-12.json"));
  // Stops the test if the golden file did not load in full. The twelve jobs split into three
  // skipped, eight shown and one too old to fit.
  ASSERT_EQ(state.jobs.size(), 12u);
  auto views = job_views(state);
  // Games 7010..7012 are skipped; 7009 down to 7002 are shown, 7001 falls off.
  std::vector<JobView> expected = {
      {7009, "BR1", 420, "uploading", std::nullopt, false},
      {7008, "BR1", 440, "failed: gone", std::nullopt, false},
      {7007, "BR1", 420, "waiting", std::nullopt, false},
      {7006, "BR1", 440, "done", "https://tovrel.test/m/6", false},
      {7005, "BR1", 420, "downloading", std::nullopt, false},
      {7004, "BR1", 440, "waiting", std::nullopt, true},
      {7003, "BR1", 420, "uploading", std::nullopt, true},
      {7002, "BR1", 440, "failed: download keeps failing", std::nullopt, false},
  };
  EXPECT_EQ(views, expected);
}

TEST(JobViews, WrittenWithTheirMembersInOrder) {
  JobView v{7006, "BR1", 440, "done", "https://tovrel.test/m/6", false};
  EXPECT_EQ(json::write_compact(json::encode(v)),
            R"({"gameId":7006,"platformId":"BR1","queueId":440,"state":"done",)"
            R"("matchUrl":"https://tovrel.test/m/6","needsAccount":false})");
}

TEST(MainViewJson, MembersInOrderNullsPresent) {
  MainView v;
  auto j = json::encode(v);
  std::vector<std::string> keys;
  // Keys are gathered in iteration order, so one comparison covers order and completeness; a new
  // member has to be added to the list at its place.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"signedIn", "riotId", "notLinked", "site", "settings", "status", "jobs",
                                            "lastMatch", "home", "now", "homeLoad"}));
  EXPECT_TRUE(j["riotId"].is_null());
  EXPECT_TRUE(j["lastMatch"].is_null());
  EXPECT_TRUE(j["home"].is_null());
  EXPECT_EQ(json::write_compact(j["homeLoad"]), R"({"state":"loading","error":null})");
  // Only the number of members is checked here, so adding a setting or a status member means
  // raising the count.
  EXPECT_EQ(j["settings"].size(), 14u);
  EXPECT_EQ(j["status"].size(), 15u);
}

}  // namespace
}  // namespace tvl::state
