/*
 * Checks that refresh_clip_counts builds the status's clipsWaiting list from the recordings saved
 * on disk and raises a changed event only when that list differs. The fixture writes recording
 * indexes, a test refreshes, then reads the list and the rig's event count; no video or segment
 * file is ever created.
 */
#include "clips/counts.hpp"

#include <gtest/gtest.h>

#include "support/app_rig.hpp"

namespace tvl::clips {
namespace {

using state::Status;

namespace fs = std::filesystem;

recordings::Clip clip(std::string id, bool deleted) {
  recordings::Clip c;
  c.id = std::move(id);
  c.path = "/c/" + c.id + ".mp4";
  c.deleted = deleted;
  return c;
}

struct ClipCounts : ::testing::Test {
  test::AppRig rig;

  void save(std::int64_t game_id, std::int64_t start_ms, bool awaiting, std::vector<recordings::Clip> list) {
    auto r = recordings::new_recording(game_id);
    r.segments = {{"/r/seg-1.mp4", start_ms, start_ms + 1000}};
    r.awaiting_moments = awaiting;
    r.clips = std::move(list);
    auto dir = rig.dir / ("recordings/" + std::to_string(game_id));
    fs::create_directories(dir);
    ASSERT_TRUE(recordings::save_recording(r, dir));
  }
  std::vector<GameClips> waiting() {
    return rig.app->status.with([](const Status& s) { return s.clipsWaiting; });
  }
};

TEST_F(ClipCounts, ListsAwaitingRecordingsWithTheirClipsNotDeleted) {
  save(1, 2000, true, {clip("1-1", false), clip("1-2", true), clip("1-3", false)});
  save(2, 3000, false, {clip("2-1", false)});
  save(3, 1000, true, {clip("3-1", true)});
  refresh_clip_counts(rig.shell, rig.app->data_dir, rig.app->status);
  // Game 2 is not awaiting moments and is left out. Game 1 counts 2 of its 3 clips, because one is
  // deleted, and game 3 stays in the list with 0.
  EXPECT_EQ(waiting(), (std::vector<GameClips>{{1, 2}, {3, 0}}));
  EXPECT_EQ(rig.changed_events(), 1u);
}

TEST_F(ClipCounts, AnnouncesOnlyAChangedList) {
  refresh_clip_counts(rig.shell, rig.app->data_dir, rig.app->status);  // no recordings folder: still the empty list
  EXPECT_EQ(rig.changed_events(), 0u);

  save(1, 2000, true, {clip("1-1", false)});
  refresh_clip_counts(rig.shell, rig.app->data_dir, rig.app->status);
  refresh_clip_counts(rig.shell, rig.app->data_dir, rig.app->status);
  EXPECT_EQ(rig.changed_events(), 1u);

  // Saving game 1 again with its clip deleted takes its count from 1 to 0, which is a change and
  // so a second event.
  save(1, 2000, true, {clip("1-1", true)});
  refresh_clip_counts(rig.shell, rig.app->data_dir, rig.app->status);
  EXPECT_EQ(waiting(), (std::vector<GameClips>{{1, 0}}));
  EXPECT_EQ(rig.changed_events(), 2u);
}

}  // namespace
}  // namespace tvl::clips
