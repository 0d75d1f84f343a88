// The finish-recording job: the index rewritten to wait for the site's moments, footage from
// before game time 0 deleted, the coverage logged, the outcome counters folded, the store lock
// held from load to save, and footage paths outside the recordings tree left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "state/app.hpp"
#include "support/app_rig.hpp"
#include "tasks/finish_recording.hpp"
#include "capture/outcome.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "support/case_name.hpp"
#include "support/fake_capture_path.hpp"
#include "support/fake_system.hpp"
#include "support/process.hpp"

namespace tvl::tasks {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kZero = 1'700'000'100'000;  // wall ms of game time 0

// Sets up a finish-recording job over a temporary data folder, with fakes for the capture path and
// the system. The folder lies under recordings/31 in that data folder, so the footage written
// there passes the check that guards deletion. The rig has to stay declared before the folder,
// whose initialiser reads the rig's path.
struct FinishBench {
  test::AppRig rig;
  test::FakeCapturePath path;
  test::FakeSystem system;
  fs::path folder = rig.dir.path() / "recordings" / "31";

  FinishBench() { fs::create_directories(folder); }

  // Writes a real file behind the segment, so a test can see from the disk whether the job deleted
  // it. Reusing a number in one test would overwrite the earlier file.
  recordings::Segment segment(int n, std::int64_t start_ms, std::int64_t end_ms) {
    auto file = folder / ("seg-" + std::to_string(n) + ".mp4");
    std::ofstream(file) << "footage";
    return {file.string(), start_ms, end_ms};
  }

  // Starts a recorder on the bench's own fake path and system, so the tests declare the bench
  // first and it outlives what was started on it.
  capture::Recorder recorder() {
    capture::RecordingConfig config{folder, 20'000, 30, 8'000'000};
    auto r = capture::start_recorder({nullptr, &path}, system, config, capture::no_video_profile());
    EXPECT_TRUE(r);
    return std::move(*r);
  }

  // Builds the part the tests share: game time 0 known at kZero, one anchor 5 s after it, and no
  // recorder or outcome, which a test adds itself. The guard comes from the request's own peers,
  // so they must be set first.
  FinishRequest request() {
    FinishRequest r;
    r.folder_peers = rig.folder();
    r.outcome_game_id = 31;
    r.folder = folder;
    r.game_id = 31;
    r.anchors = {{kZero + 5'000, kZero}};
    r.clock = {kZero, true};
    r.guard = r.folder_peers.hold_busy();
    return r;
  }
};

// With no recorder in the request the index must come back exactly as saved, and the outcome lands
// in the ended list. The tests that pass a recorder find theirs in the pending list instead.
TEST(FinishRecording, WithoutARecorderOnlyTheOutcomeIsStored) {
  FinishBench b;
  auto index = recordings::new_recording(31);
  // A job that rewrote the index would clear this flag, as the next test shows, so leaving it set
  // makes an unwanted rewrite visible.
  index.recording = true;
  ASSERT_TRUE(recordings::save_recording(index, b.folder));
  auto req = b.request();
  capture::CaptureOutcome outcome;
  outcome.stage = "ended";
  outcome.end_reason = "game over";
  req.outcome = outcome;
  finish_recording(std::move(req));

  EXPECT_EQ(recordings::load_recording(b.folder), index);
  auto box = capture::load_outcomes(b.rig.dir.path() / capture::kOutcomeFile);
  ASSERT_EQ(box.ended.size(), 1u);
  EXPECT_EQ(box.ended[0].outcome, outcome);
  // The busy guard taken in request() travels inside the moved request and must be released by the
  // time the job returns.
  EXPECT_EQ(b.rig.app->status.get().work_count, 0u);
}

// Follows one full job. Footage comes from both the request and the recorder, and saved index data
// is merged with new data. Segments 1 and 2 end before game time 0 and go; segment 3 starts 40 s
// before it but runs 10 s past it, so it stays whole and opens the window.
TEST(FinishRecording, FootageBeforeGameTimeZeroGoesAndTheIndexWaitsForTheSitesMoments) {
  FinishBench b;
  log::Capture log;
  // What the checkpoints saved: a clip, an earlier anchor and a hole.
  auto saved = recordings::new_recording(31);
  recordings::Clip clip;
  clip.id = "31-1";
  saved.clips = {clip};
  // The second saved anchor, at 9 s, comes after the new one at 5 s and so must give way; the
  // first, 50 s before game time 0, must survive.
  saved.clock_anchors = {{kZero - 50'000, kZero - 40}, {kZero + 9'000, kZero + 1}};
  saved.holes = {{kZero - 45'000, kZero - 33'000}};  // 7 s of its 12 s inside the window
  saved.recording = true;
  ASSERT_TRUE(recordings::save_recording(saved, b.folder));

  auto outside = b.rig.dir.path() / "not-footage.txt";
  std::ofstream(outside) << "keep me";

  auto req = b.request();
  // Segment 2 is listed ahead of segment 1, so the input is not in time order. The third entry
  // ended before game time 0 as well: it counts among the 3 dropped, yet its file must stay
  // because it lies outside the recordings tree.
  req.closed_segments = {b.segment(2, kZero - 60'000, kZero - 40'000), b.segment(1, kZero - 80'000, kZero - 60'000),
                         {outside.string(), kZero - 90'000, kZero - 85'000}};
  auto rec = b.recorder();
  auto shared = rec.shared();
  capture::add_closed_segment(*shared, b.segment(3, kZero - 40'000, kZero + 10'000));
  capture::add_closed_segment(*shared, b.segment(4, kZero + 10'000, kZero + 30'000));
  capture::add_hole(*shared, {kZero + 20'000, kZero + 21'000});
  shared->frames_taken = 900;
  shared->last_error.set("encoder lost at C:\\Users\\ana\\x");
  // The stored error must show %USERPROFILE% in place of the profile folder, so the user's name
  // does not reach the outcome.
  req.mask = {"C:\\Users\\ana", "ana"};
  // The shared state was filled through the pointer taken earlier, before the recorder moves into
  // the request.
  req.recorder.emplace(std::move(rec));
  // The outcome holds 100 frames of this recorder (the baseline) and 400 of an earlier run.
  capture::CaptureOutcome outcome;
  outcome.frames_taken = 500;
  req.outcome = outcome;
  // The outcome already counts 100 of this recorder's frames, so adding its final 900 outright
  // would count them twice: 500 - 100 + 900 = 1300.
  req.stats_baseline = capture::RecorderStats{0, 100, 0, 0, 0, 0, 0, std::nullopt};
  req.moments = {recordings::MomentRec{}};
  finish_recording(std::move(req));

  for (int n : {1, 2}) EXPECT_FALSE(fs::exists(b.folder / ("seg-" + std::to_string(n) + ".mp4")));
  EXPECT_TRUE(fs::exists(outside)) << "a path outside the recordings tree is not deleted";

  auto zero = log.named("footage from game time 0");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].field("dropped"), "3");
  EXPECT_EQ(std::stod(*zero[0].field("first_frame_s")), -40.0);

  auto coverage = log.named("recording coverage");
  ASSERT_EQ(coverage.size(), 1u);
  // The window is 70 s; the holes take 7 s and 1 s of it, 13 s in all.
  EXPECT_EQ(std::stod(*coverage[0].field("coverage_pct")), 88.6);
  EXPECT_EQ(coverage[0].field("holes"), "2");
  // Hole time is logged unclipped, 12 s + 1 s, while the percentage takes off just the 8 s inside
  // the window: 62 of 70 s is 88.57, rounded to 88.6.
  EXPECT_EQ(coverage[0].field("hole_ms"), "13000");

  auto index = recordings::load_recording(b.folder);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->awaiting_moments);
  EXPECT_FALSE(index->recording);
  EXPECT_EQ(index->game_id, 31);
  ASSERT_EQ(index->segments.size(), 2u);
  EXPECT_EQ(index->segments[0].start_ms, kZero - 40'000);
  EXPECT_EQ(index->clips, saved.clips);
  // Saved anchors before the first new one, then the new ones.
  EXPECT_EQ(index->clock_anchors, (std::vector<recordings::Anchor>{{kZero - 50'000, kZero - 40}, {kZero + 5'000, kZero}}));
  EXPECT_EQ(index->holes.size(), 2u);
  EXPECT_EQ(index->moments.size(), 1u);
  EXPECT_EQ(log.named("recording kept for its moments").size(), 1u);

  auto box = capture::load_outcomes(b.rig.dir.path() / capture::kOutcomeFile);
  ASSERT_EQ(box.pending.size(), 1u);
  const auto& o = box.pending[0].outcome;
  EXPECT_EQ(o.frames_taken, 1'300u) << "the baseline's 100 replaced by the final 900";
  EXPECT_EQ(o.recorder_error, "encoder lost at %USERPROFILE%\\x");
  // Segments 3 and 4 are the two kept, and the one clip is the one the checkpoint had saved, so
  // both figures agree with the rewritten index.
  EXPECT_EQ(o.segments_kept, 2u);
  EXPECT_EQ(o.clips_cut, 1u);
  EXPECT_EQ(o.no_clip_why, "no moment in this game");
  EXPECT_EQ(b.rig.app->status.get().work_count, 0u);
}

// With nothing left there is no first frame and no window to measure, so the log says "none" and
// has no coverage line.
TEST(FinishRecording, WhenAllFootageEndedBeforeGameTimeZeroNothingIsKept) {
  FinishBench b;
  log::Capture log;
  auto req = b.request();
  auto rec = b.recorder();
  // This segment ends exactly at game time 0, which pins the boundary: such footage holds nothing
  // of the game and is dropped.
  capture::add_closed_segment(*rec.shared(), b.segment(1, kZero - 20'000, kZero));
  req.recorder.emplace(std::move(rec));
  req.outcome = capture::CaptureOutcome{};
  finish_recording(std::move(req));

  EXPECT_FALSE(fs::exists(b.folder / "seg-1.mp4"));
  auto zero = log.named("footage from game time 0");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].field("dropped"), "1");
  EXPECT_EQ(zero[0].field("first_frame_s"), "none");
  EXPECT_TRUE(log.named("recording coverage").empty());
  auto box = capture::load_outcomes(b.rig.dir.path() / capture::kOutcomeFile);
  ASSERT_EQ(box.pending.size(), 1u);
  EXPECT_EQ(box.pending[0].outcome.no_clip_why, "no footage on disk");
}

// A failed save must be logged as a failure, without the line that says the recording was kept.
TEST(FinishRecording, AnIndexThatCannotBeSavedIsNotCalledKept) {
  FinishBench b;
  log::Capture log;
  ASSERT_TRUE(recordings::save_recording(recordings::new_recording(31), b.folder));
  // A directory under the temporary file's name blocks the write, while the index saved just
  // before stays readable. It has to be made after that save, which would otherwise fail too.
  fs::create_directories(b.folder / "segments.json.tmp");  // the index cannot be written
  auto req = b.request();
  auto rec = b.recorder();
  // Starting exactly at game time 0, this segment is kept, so the job gets as far as saving the
  // index.
  capture::add_closed_segment(*rec.shared(), b.segment(1, kZero, kZero + 20'000));
  req.recorder.emplace(std::move(rec));
  finish_recording(std::move(req));

  auto failed = log.named("recording index not saved");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("change"), "finished recording");
  EXPECT_EQ(failed[0].field("error"), "is a directory");
  EXPECT_TRUE(log.named("recording kept for its moments").empty());
}

// If the job loaded the index before taking the lock, its save would overwrite the clip added
// meanwhile.
TEST(FinishRecording, TheIndexIsLoadedAndSavedUnderTheStoreLock) {
  FinishBench b;
  log::Capture log;
  ASSERT_TRUE(recordings::save_recording(recordings::new_recording(31), b.folder));
  auto req = b.request();
  auto rec = b.recorder();
  capture::add_closed_segment(*rec.shared(), b.segment(1, kZero, kZero + 20'000));
  req.recorder.emplace(std::move(rec));

  // Taken before the thread starts, so the job cannot reach the index first.
  std::unique_lock lock(recordings::recording_store_lock());
  // The lambda is mutable because the captured request is moved on into the job.
  std::thread job([r = std::move(req)]() mutable { finish_recording(std::move(r)); });
  // The job has stopped the recorder and now waits for the lock; another saver adds a clip.
  ASSERT_TRUE(test::eventually([&] { return !log.named("footage from game time 0").empty(); }));
  auto other = recordings::load_recording(b.folder).value();
  recordings::Clip clip;
  clip.id = "31-request";
  other.clips.push_back(clip);
  ASSERT_TRUE(recordings::save_recording(other, b.folder));
  // Must come before the join: the job is waiting for this lock and would never end.
  lock.unlock();
  job.join();

  auto index = recordings::load_recording(b.folder);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->awaiting_moments);
  ASSERT_EQ(index->clips.size(), 1u) << "the other saver's clip survives the job's rewrite";
  EXPECT_EQ(index->clips[0].id, "31-request");
}

struct PathCase {
  const char* name;
  const char* path;  // relative to the data folder
  bool allowed;
};

class FootagePath : public ::testing::TestWithParam<PathCase> {};

// The segment file is never created, so a path can be allowed without existing on disk.
TEST_P(FootagePath, OnlyInsideTheRecordingsTree) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "recordings" / "7");
  EXPECT_EQ(footage_path_allowed(dir.path(), dir.path() / GetParam().path), GetParam().allowed);
}

// Two cases begin with the right text and must still fail: "recordings/7/../../settings.json"
// resolves to settings.json in the data folder, and "recordings-old" merely shares the prefix, so
// comparing plain strings would not do.
INSTANTIATE_TEST_SUITE_P(Cases, FootagePath,
                         ::testing::Values(PathCase{"segment", "recordings/7/seg-1.mp4", true},
                                           PathCase{"climbs_out", "recordings/7/../../settings.json", false},
                                           PathCase{"the_tree_itself", "recordings", false},
                                           PathCase{"beside_the_tree", "recordings-old/seg-1.mp4", false},
                                           PathCase{"data_folder_file", "settings.json", false}),
                         test::NameOfCase{});

TEST(FootagePath, AbsolutePathsElsewhereAreRefused) {
  test::TempDir dir;
  EXPECT_FALSE(footage_path_allowed(dir.path(), "/etc/passwd"));
}

}  // namespace
}  // namespace tvl::tasks
