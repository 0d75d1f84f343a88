// The live cut's stop rule, its quiet no-op on a folder without an index, and the upload picker.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/clip_deletes.hpp"
#include "app/live_cut.hpp"
#include "app/recording_picks.hpp"
#include "log/log.hpp"
#include "app/app_rig.hpp"
#include "support/case_name.hpp"
#include "support/fake_processes.hpp"
#include "updater/installing.hpp"

namespace tvl::app {
namespace {

using namespace std::chrono_literals;

// Uses one number for both the text id and the game id, so a picked entry can be recognised by its
// game id alone.
recordings::SavedRecording saved(std::int64_t game_id) {
  return {std::to_string(game_id), recordings::new_recording(game_id)};
}

// With the clock at 1000, game 3 wins because it has no entry in either map, and a missing entry
// counts as due and never failed.
TEST(RecordingPicks, UploadSkipsGamesNotDueOrFailedTooOften) {
  std::vector<recordings::SavedRecording> list{saved(1), saved(2), saved(3)};
  std::map<std::int64_t, std::int64_t> retry_at{{1, 1001}, {2, 999}};
  std::map<std::int64_t, std::uint32_t> failures{{2, 5}};
  auto pick = next_recording_to_upload(list, retry_at, 1000, failures);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->recording.game_id, 3);  // 1 is a second early, 2 failed five times
  // Four failures are still allowed. Game 2 was due at 999, so it is picked ahead of game 3, which
  // comes later in the list.
  failures[2] = 4;
  EXPECT_EQ(next_recording_to_upload(list, retry_at, 1000, failures)->recording.game_id, 2);
  // The retry time is inclusive: game 1, due at 1001, is picked at exactly 1001.
  EXPECT_EQ(next_recording_to_upload(list, retry_at, 1001, {})->recording.game_id, 1);
  EXPECT_FALSE(next_recording_to_upload({}, {}, 0, {}));
}

struct StopCase {
  const char* name;
  bool installing;
  bool recording;
  bool game_process;
  // How long before the rig's present the game ended. The test subtracts it from the clock, so
  // 61'000 means an end 61 seconds ago.
  std::int64_t since_end_ms;
  bool stop;
};

class LiveCutStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(LiveCutStop, Table) {
  const auto& c = GetParam();
  test::AppRig rig;
  auto processes = std::make_shared<test::FakeProcesses>();
  if (c.game_process) processes->add(7, std::string(kGameProcess));
  rig.app->processes = processes;
  if (c.recording) rig.app->status.with([](Status& s) { s.recordingGame = 9; });
  // This flag is global and outlives the rig, so it is cleared again below. The check in between
  // is an EXPECT, which lets the reset run even when a row fails.
  updater::update_installing = c.installing;
  auto ended = rig.loop.clock.unix_millis() - c.since_end_ms;
  EXPECT_EQ(live_cut_should_stop(*rig.app, ended), c.stop);
  updater::update_installing = false;
}

// A running game process stops the cut at 61 seconds but not at 30, while 120 seconds with nothing
// running does not. A new recording or an installing update stops it after just one second.
INSTANTIATE_TEST_SUITE_P(Cases, LiveCutStop,
                         ::testing::Values(StopCase{"nothing_running", false, false, false, 120'000, false},
                                           StopCase{"game_still_closing", false, false, true, 30'000, false},
                                           StopCase{"game_running_after_a_minute", false, false, true, 61'000, true},
                                           StopCase{"new_recording", false, true, false, 1'000, true},
                                           StopCase{"update_installing", true, false, false, 1'000, true}),
                         test::NameOfCase{});

// The folder exists but is empty, so the call gets past a missing path and meets only the missing
// index. The capture is set up before the call so that it sees whatever the call logs.
TEST(LiveCut, AFolderWithoutAnIndexIsLeftAloneAndNothingIsLogged) {
  test::AppRig rig;
  auto folder = rig.dir.path() / "recordings" / "5";
  std::filesystem::create_directories(folder);
  log::Capture logs;
  cut_live_moments(rig.shell, *rig.app, folder);
  EXPECT_TRUE(logs.events().empty());
  EXPECT_EQ(rig.changed_events(), 0u);
}

}  // namespace
}  // namespace tvl::app

namespace tvl::app {
namespace {

constexpr const char* kGone = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kBusy = "bbbbbbbb-0000-0000-0000-000000000002";

// Starts with three deletes queued, all due now with no tries: one the site answers 404, one it
// answers 429, and one with a malformed id that has no route.
struct DeleteRig : test::AppRig {
  DeleteRig() {
    app->clip_deletes.path = dir.path() / "clip-deletes.json";
    auto now = loop.clock.unix_seconds();
    for (const char* id : {kGone, kBusy})
      app->clip_deletes.entries.with([&](auto& list) { list.push_back({id, now, 0}); });
    app->clip_deletes.entries.with([&](auto& list) { list.push_back({"abcdef1", now, 0}); });  // hand-edited
    site.route("DELETE", std::string("/api/desktop/clips/") + kGone, test::answer(404));
    site.route("DELETE", std::string("/api/desktop/clips/") + kBusy, test::answer(429));
  }
  // Returns a copy, so a test can keep it while the live queue changes.
  std::vector<clips::Pending> queue() { return app->clip_deletes.entries.get(); }
};

// No token is stored here, so entries that are already due must stay queued without a request.
TEST(ClipDeletes, NobodySignedInSendsAndChangesNothing) {
  DeleteRig rig;
  rig.loop.run(send_clip_deletes(rig.app));
  EXPECT_TRUE(rig.site.requests_to(std::string("/api/desktop/clips/") + kGone).empty());
  EXPECT_EQ(rig.queue().size(), 3u);
}

TEST(ClipDeletes, NotFoundCountsAsDeletedOtherFailuresAndBadIdsArePutOff) {
  DeleteRig rig;
  rig.store_token();
  // Read before the send, because the new due times are checked against this exact second.
  auto now = rig.loop.clock.unix_seconds();
  log::Capture logs;
  rig.loop.run(send_clip_deletes(rig.app));

  EXPECT_EQ(logs.named("clip deleted for the member").size(), 1u);
  auto failed = logs.named("clip delete not sent");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].fields.back().value, "unexpected platform response");
  auto left = rig.queue();
  ASSERT_EQ(left.size(), 2u);  // the 404 one is gone
  // Both the 429 and the malformed id go from 0 tries to 1 and are put off 240 seconds, so a bad
  // id stays queued rather than being dropped.
  for (const auto& p : left) {
    EXPECT_EQ(p.tries, 1u);
    EXPECT_EQ(p.dueAt, now + 240);
  }
  for (const auto& r : rig.site.requests())
    EXPECT_EQ(r.request.target.find("abcdef1"), std::string::npos) << "a bad id reached a request";
}

// The sender is spawned rather than run to its end, since its wait passes only when the test
// advances the clock: nothing at 6 seconds, one request at 7. Settling lets the woken work finish
// before requests are counted.
TEST(ClipDeletes, TheOneOffSenderWaitsSevenSeconds) {
  DeleteRig rig;
  rig.store_token();
  rig.loop.spawn(clip_delete_sender(rig.app));
  rig.loop.advance(std::chrono::seconds(6));
  EXPECT_TRUE(rig.site.requests_to(std::string("/api/desktop/clips/") + kGone).empty());
  rig.loop.advance(std::chrono::seconds(1));
  rig.loop.settle();
  EXPECT_EQ(rig.site.requests_to(std::string("/api/desktop/clips/") + kGone).size(), 1u);
}

}  // namespace
}  // namespace tvl::app
