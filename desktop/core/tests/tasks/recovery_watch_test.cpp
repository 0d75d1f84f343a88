/*
 * Checks recovery_due, which says whether the recovery step has a game folder to act on, against
 * real folders in a temporary directory. The table cases each start from an empty RecoveryWatch,
 * so the answer rests on the folder, the games left alone and whether a game process runs. The
 * last test fills a watch with folder contents and checks that the same folder counts as due again
 * only once those contents differ.
 */
#include "tasks/recovery_watch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "recordings/catalogue.hpp"
#include "recordings/store.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::tasks {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kGame = 77;

struct DueCase {
  const char* name;
  std::function<void(recordings::GameRecording&)> index = nullptr;  // none: the folder has no index
  std::vector<std::int64_t> left_alone = {};  // the game being recorded, those owed a finish
  bool game_process = false;
  bool due = false;
};

class RecoveryDue : public ::testing::TestWithParam<DueCase> {};

// The step is due only for a folder it can act on now, whatever else the folder holds.
TEST_P(RecoveryDue, OnlyForAFolderTheStepActsOn) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto recordings_dir = dir / "recordings";
  // Game 5 is a finished recording that sits beside the game under test in each case, so a due
  // answer has to come from game 77.
  auto done = recordings_dir / "5";
  fs::create_directories(done);
  ASSERT_TRUE(recordings::save_recording(recordings::new_recording(5), done));
  auto folder = recordings_dir / std::to_string(kGame);
  // With an edit, the folder gets an index and no footage; without one it gets footage and no
  // index.
  if (c.index) {
    auto r = recordings::new_recording(kGame);
    c.index(r);
    fs::create_directories(folder);
    ASSERT_TRUE(recordings::save_recording(r, folder));
  } else {
    dir.write("recordings/" + std::to_string(kGame) + "/seg-1.mp4", "footage");
  }
  EXPECT_EQ(recovery_due(RecoveryWatch{}, recordings_dir, c.left_alone, c.game_process), c.due);
}

// A cut to finish is due even when its game is left alone and a game runs. An index still marked
// as recording, or a folder without an index, is due only when its game is not left alone and no
// game process runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryDue,
    ::testing::Values(
        DueCase{.name = "finished", .index = [](auto&) {}},
        DueCase{.name = "awaiting_its_moments", .index = [](auto& r) { r.awaiting_moments = true; }},
        DueCase{.name = "a_cut_to_finish", .index = [](auto& r) { r.cutting = true; }, .due = true},
        DueCase{.name = "a_cut_to_finish_during_a_game",
                .index = [](auto& r) { r.cutting = true; },
                .left_alone = {kGame},
                .game_process = true,
                .due = true},
        DueCase{.name = "left_recording", .index = [](auto& r) { r.recording = true; }, .due = true},
        DueCase{.name = "being_recorded",
                .index = [](auto& r) { r.recording = true; },
                .left_alone = {kGame},
                .game_process = true},
        DueCase{.name = "recording_while_the_game_runs",
                .index = [](auto& r) { r.recording = true; },
                .game_process = true},
        DueCase{.name = "footage_without_an_index", .due = true},
        DueCase{.name = "the_folder_being_recorded", .left_alone = {kGame}},
        DueCase{.name = "left_recording_with_its_finish_owed",
                .index = [](auto& r) { r.recording = true; },
                .left_alone = {kGame}},
        DueCase{.name = "without_an_index_while_the_game_runs", .game_process = true}),
    test::NameOfCase{});

// A folder without a readable index that the step left as it was is not due again until it changes.
TEST(RecoveryDue, AFolderLeftWithoutAnIndexIsDueAgainOnlyWhenItChanges) {
  test::TempDir dir;
  auto recordings_dir = dir / "recordings";
  // The JSON stops inside its first key, so the index file exists but cannot be parsed.
  dir.write("recordings/9/segments.json", "{\"cut");
  RecoveryWatch watch;
  EXPECT_TRUE(recovery_due(watch, recordings_dir, {}, false));
  for (const auto& f : *recordings::game_folders(recordings_dir)) watch.seen.emplace(f.dir, *f.entries);
  EXPECT_FALSE(recovery_due(watch, recordings_dir, {}, false));
  // A new file changes the folder's entries, so they no longer match the ones held in the watch.
  dir.write("recordings/9/seg-1.mp4", "footage");
  EXPECT_TRUE(recovery_due(watch, recordings_dir, {}, false));
}

}  // namespace
}  // namespace tvl::tasks
