// The live cut's stop rule, its quiet no-op on a folder without an index, and the upload picker.
#include <gtest/gtest.h>

#include <filesystem>

#include "tasks/live_cut.hpp"
#include "tasks/recording_picks.hpp"
#include "log/log.hpp"
#include "support/app_rig.hpp"
#include "support/case_name.hpp"
#include "support/fake_processes.hpp"
#include "runtime/watch.hpp"

namespace tvl::tasks {
namespace {

using state::Status;
using state::kGameProcess;

using namespace std::chrono_literals;

// Checks which recording is uploaded next and when a cut of live moments has to give way. The
// picker is asked directly with plain lists and maps, its entries made here with the game id as
// folder name. The stop rule runs against an app rig whose processes, status and update flag are
// set for each row. The cut itself runs once, on an empty folder.
recordings::SavedRecording saved(std::int64_t game_id) {
  return {std::to_string(game_id), recordings::new_recording(game_id)};
}

TEST(RecordingPicks, UploadSkipsGamesNotDueOrFailedTooOften) {
  std::vector<recordings::SavedRecording> list{saved(1), saved(2), saved(3)};
  std::map<std::int64_t, std::int64_t> retry_at{{1, 1001}, {2, 999}};
  std::map<std::int64_t, std::uint32_t> failures{{2, 5}};
  auto pick = next_recording_to_upload(list, retry_at, 1000, failures);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->recording.game_id, 3);  // 1 is a second early, 2 failed five times
  // One failure fewer frees game 2, which comes before game 3 in the list and so wins. In the next
  // call the time equals game 1's retry time, and that already counts as due.
  failures[2] = 4;
  EXPECT_EQ(next_recording_to_upload(list, retry_at, 1000, failures)->recording.game_id, 2);
  EXPECT_EQ(next_recording_to_upload(list, retry_at, 1001, {})->recording.game_id, 1);
  EXPECT_FALSE(next_recording_to_upload({}, {}, 0, {}));
}

struct StopCase {
  const char* name;
  bool installing;
  bool recording;
  bool game_process;
  std::int64_t since_end_ms;
  bool stop;
};

class LiveCutStop : public ::testing::TestWithParam<StopCase> {};

// A running game process is tolerated for a while after the game's end, since it may still be
// closing: at 30 s the cut goes on, at 61 s it stops. A new recording or an update being installed
// stops it even one second after the end.
TEST_P(LiveCutStop, Table) {
  const auto& c = GetParam();
  test::AppRig rig;
  auto processes = std::make_shared<test::FakeProcesses>();
  if (c.game_process) processes->add(7, std::string(kGameProcess));
  rig.app->processes = processes;
  if (c.recording) rig.app->status.with([](Status& s) { s.recordingGame = 9; });
  rig.app->update_installing.set(std::make_shared<runtime::Watch<bool>>(c.installing));
  auto ended = rig.loop.clock.unix_millis() - c.since_end_ms;
  EXPECT_EQ(live_cut_should_stop(rig.folder(), ended), c.stop);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveCutStop,
                         ::testing::Values(StopCase{"nothing_running", false, false, false, 120'000, false},
                                           StopCase{"game_still_closing", false, false, true, 30'000, false},
                                           StopCase{"game_running_after_a_minute", false, false, true, 61'000, true},
                                           StopCase{"new_recording", false, true, false, 1'000, true},
                                           StopCase{"update_installing", true, false, false, 1'000, true}),
                         test::NameOfCase{});

TEST(LiveCut, AFolderWithoutAnIndexIsLeftAloneAndNothingIsLogged) {
  test::AppRig rig;
  auto folder = rig.dir.path() / "recordings" / "5";
  std::filesystem::create_directories(folder);
  log::Capture logs;
  cut_live_moments(rig.folder(), folder);
  EXPECT_TRUE(logs.events().empty());
  EXPECT_EQ(rig.changed_events(), 0u);
}

}  // namespace
}  // namespace tvl::tasks
