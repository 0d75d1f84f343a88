// The repair of interrupted recordings: which ones count as interrupted, a cut left half-done cut
// again, and a capture that never closed its index rebuilt from its files.
#include "tasks/interrupted_recordings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "clips/store.hpp"
#include "support/app_rig.hpp"
#include "support/footage_rig.hpp"
#include "support/recording_rig.hpp"
#include "log/log.hpp"
#include "recordings/footage.hpp"
#include "support/case_name.hpp"
#include "support/fake_processes.hpp"

namespace tvl::tasks {
namespace {

using state::Status;
using state::kGameProcess;

namespace fs = std::filesystem;

// Puts recordings on disk in the state a stopped recorder leaves them, runs the repair on the
// rig's loop, and reads the index back, with log lines and change events as further evidence. The
// first test asks the interrupted() check directly, the next two run finish_interrupted_recording,
// and the last three run recover_interrupted, which also handles footage that has gone and indexes
// that are absent or unreadable. The cutter is passed in as a function, so a test can wrap the
// real one to count its calls, look at the app state during a cut, or change that state halfway.
// Each test has its own temporary folder, so none depends on another.
TEST(InterruptedRecordings, OnlyACutWithAPlainSegmentFileInsideTheRecordingsCounts) {
  struct Case {
    std::string name;
    bool cutting;
    std::vector<std::string> kinds;  // per segment: "file", "folder", "gone", "link", "outside"
    bool want;
  };
  // One usable segment is enough, wherever it stands in the list: a folder followed by a file
  // still counts, while two missing files do not.
  for (const auto& c : std::vector<Case>{{"cut with its footage", true, {"file"}, true},
                                         {"not cutting", false, {"file"}, false},
                                         {"all footage gone", true, {"gone", "gone"}, false},
                                         {"first a folder, then a file", true, {"folder", "file"}, true},
                                         {"only a link", true, {"link"}, false},
                                         {"only a file outside the recordings", true, {"outside"}, false}}) {
    test::TempDir root;
    auto recordings_dir = root / "recordings";
    auto dir = recordings_dir / "9";
    fs::create_directories(dir);
    auto outside = root.write("elsewhere.mp4", "x");
    recordings::SavedRecording saved{dir, recordings::new_recording(9)};
    saved.recording.cutting = c.cutting;
    // Files are numbered from 1, so index 0 becomes seg-1.mp4. A "gone" entry creates nothing and
    // leaves a listed path with no file behind it.
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      auto seg = dir / ("seg-" + std::to_string(i + 1) + ".mp4");
      const auto& k = c.kinds[i];
      if (k == "file") root.write("recordings/9/" + seg.filename().string(), "x");
      if (k == "folder") fs::create_directories(seg);
      // The link's target exists and is a plain file, so a check that followed links would wrongly
      // accept this case.
      if (k == "link") fs::create_symlink(outside, seg);
      // The listed path itself is replaced, so the segment is a real, plain file that is ruled out
      // only by where it lies.
      if (k == "outside") seg = outside;
      saved.recording.segments.push_back({seg.string(), 0, 1000});
    }
    EXPECT_EQ(interrupted(saved, recordings_dir), c.want) << c.name;
  }
}

// A finished game's recording left marked as being cut, with one span to cut; `more` changes it
// before it is saved.
void save_left_cutting(const fs::path& recordings_dir, std::int64_t game, std::int64_t now,
                       const std::function<void(recordings::GameRecording&)>& more = {}) {
  // The times are in milliseconds: the game began an hour before `now` and ended ten minutes
  // before it, so it lasted 50 minutes.
  auto r = test::footage_recording(recordings_dir, game, now - 3'600'000, now - 600'000);
  r.awaiting_moments = false;
  r.cutting = true;
  r.spans = {test::span_at(10, 14)};
  // Runs after the fields above are set, so a caller can override them. The test for emptiness is
  // needed because calling an empty std::function throws.
  if (more) more(r);
  ASSERT_TRUE(recordings::save_recording(r, recordings_dir / std::to_string(game)));
}

TEST(InterruptedRecordings, AHalfDoneCutIsCutAgainUnderAWorkGuard) {
  test::AppRig rig;
  auto recordings_dir = rig.dir.path() / "recordings";
  auto now = rig.loop.clock.unix_millis();
  save_left_cutting(recordings_dir, 31, now);
  // Left alone: not cutting.
  auto other = test::footage_recording(recordings_dir, 32, now - 3'600'000, now - 600'000);
  // Game 32 has the same times and the same span as game 31 but is not marked as being cut, so its
  // empty clip list below shows that having spans does not by itself start a cut here.
  other.awaiting_moments = false;
  other.spans = {test::span_at(10, 14)};
  ASSERT_TRUE(recordings::save_recording(other, recordings_dir / "32"));
  std::uint64_t guards_seen = 0;
  auto media = media_cutter();
  auto cutter = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    // Read while the cut is running, because the count is back to 0 once the repair returns. The 1
    // expected below shows that the guard is held around the cut itself.
    guards_seen = rig.app->status.get().work_count;
    return media(pieces, out);
  };
  log::Capture logs;

  rig.loop.run(finish_interrupted_recording(rig.folder(), cutter));

  auto saved = recordings::load_recording(recordings_dir / "31").value();
  EXPECT_FALSE(saved.cutting);
  ASSERT_EQ(saved.clips.size(), 1u);
  // The real cutter does the work behind the wrapper, so the clip must be a file with content and
  // not just an entry in the index.
  EXPECT_GT(fs::file_size(saved.clips[0].path), 0u);
  EXPECT_TRUE(recordings::load_recording(recordings_dir / "32")->clips.empty());
  EXPECT_EQ(guards_seen, 1u);
  EXPECT_EQ(rig.app->status.get().work_count, 0u);
  auto done = logs.named("interrupted recording finished");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(*done[0].field("game_id"), "31");
  EXPECT_EQ(*done[0].field("left"), "false");
  EXPECT_EQ(rig.changed_events(), 1u);
}

TEST(InterruptedRecordings, AGameStartingStopsTheRepairBeforeTheNextRecording) {
  test::AppRig rig;
  auto recordings_dir = rig.dir.path() / "recordings";
  auto now = rig.loop.clock.unix_millis();
  for (std::int64_t game : {41, 42}) {
    // Adding the game number to the start makes game 42 begin one millisecond after game 41, which
    // is enough to fix the order in which the repair takes them.
    auto r = test::footage_recording(recordings_dir, game, now - 3'600'000 + game, now - 600'000);
    r.awaiting_moments = false;
    r.cutting = true;
    r.spans = {test::span_at(10, 14)};
    ASSERT_TRUE(recordings::save_recording(r, recordings_dir / std::to_string(game)));
  }
  auto media = media_cutter();
  auto cutter = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    // The game starts in the middle of the first cut. That cut is still finished and saved; the
    // change takes effect before the next recording is begun.
    rig.app->status.with([](Status& s) { s.client = "InProgress"; });
    return media(pieces, out);
  };
  log::Capture logs;

  rig.loop.run(finish_interrupted_recording(rig.folder(), cutter));

  EXPECT_EQ(logs.named("interrupted recording finished").size(), 1u);
  EXPECT_EQ(rig.changed_events(), 1u);
  // Newest first: game 42 started later.
  EXPECT_FALSE(recordings::load_recording(recordings_dir / "42")->cutting);
  // Game 41 keeps its mark and its footage, so it still counts as interrupted for a later pass.
  EXPECT_TRUE(recordings::load_recording(recordings_dir / "41")->cutting);
}

TEST(InterruptedRecordings, ACutWithoutFootageLeftIsGivenUpSoItsClipsCanBeCleanedUp) {
  test::AppRig rig;
  auto recordings_dir = rig.dir.path() / "recordings";
  auto now = rig.loop.clock.unix_millis();
  save_left_cutting(recordings_dir, 61, now, [&](recordings::GameRecording& r) {
    r.cut_tries = 1;
    // The clip names a file that is never written, which gives the clean-up at the end of the test
    // an entry to drop.
    r.clips = {test::make_clip("61-1", (recordings_dir / "gone.mp4").string())};
  });
  fs::remove(recordings_dir / "61" / "seg-1.mp4");  // its footage went while a pass failed
  std::size_t cuts = 0;
  auto media = media_cutter();
  auto cutter = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    ++cuts;
    return media(pieces, out);
  };
  log::Capture logs;

  // The interrupted() check turns down a cut with no footage, as the first test shows, so giving
  // such a cut up is tested through recover_interrupted.
  rig.loop.run(recover_interrupted(rig.folder(), cutter));

  EXPECT_FALSE(recordings::load_recording(recordings_dir / "61")->cutting);
  // The wrapper counts its calls, so 0 shows the mark was cleared without trying a cut that had
  // nothing to read.
  EXPECT_EQ(cuts, 0u);
  auto given_up = logs.named("clip cutting given up: no footage left");
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_EQ(*given_up[0].field("game_id"), "61");
  // No longer held back as being cut: its clip whose file is gone leaves the record.
  EXPECT_EQ(clips::expire_old_clips(recordings_dir, now, 7, false), 1u);
  EXPECT_TRUE(recordings::load_recording(recordings_dir / "61")->clips.empty());
}

TEST(InterruptedRecordings, AnUnclosedCaptureIsRebuiltAndListedButNotWhileTheGameRuns) {
  test::AppRig rig;
  auto recordings_dir = rig.dir.path() / "recordings";
  auto dir = recordings_dir / "55";
  fs::create_directories(dir);
  // Only the video is put in the folder, with no index. The game number 55 expected below can
  // therefore come only from the folder's name, and the single segment from this file.
  fs::copy_file(test::footage_master(), dir / "seg-1.mp4");
  auto processes = std::make_shared<test::FakeProcesses>();
  // With the game's process running, the folder may still belong to a capture in progress, so the
  // first pass must not write an index into it.
  processes->add(7, std::string(kGameProcess));
  rig.app->processes = processes;
  log::Capture logs;

  rig.loop.run(recover_interrupted(rig.folder(), media_cutter()));
  EXPECT_FALSE(recordings::load_recording(dir));

  // An empty process list stands for the game having closed. The same call on the same folder now
  // rebuilds the recording.
  rig.app->processes = std::make_shared<test::FakeProcesses>();
  rig.loop.run(recover_interrupted(rig.folder(), media_cutter()));
  auto listed = recordings::saved_recordings(recordings_dir);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].recording.game_id, 55);
  EXPECT_EQ(listed[0].recording.segments.size(), 1u);
  EXPECT_FALSE(listed[0].recording.recording);
  auto done = logs.named("interrupted recording recovered from its files");
  // The log capture spans both passes, so one line also shows that the first pass reported no
  // recovery.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(*done[0].field("game_id"), "55");
  EXPECT_EQ(*done[0].field("segments"), "1");
}

// A recording whose index cannot be read (cut short here) is rebuilt at the next repair, with
// one line naming the cause, and from then on its clip is listed (to be sent and expired) and its
// folder counted as the rebuilt record says.
TEST(InterruptedRecordings, AnUnreadableIndexIsToldOnceWithItsCauseAndItsClipStaysCounted) {
  test::AppRig rig;
  auto recordings_dir = rig.dir.path() / "recordings";
  auto r = test::footage_recording(recordings_dir, 57, 1'700'000'000'000, 1'700'000'100'000);
  // The clip lies under clips/, outside the game's own folder, and must still be listed once the
  // index has been rebuilt.
  auto clip = rig.dir.write("clips/57-100.mp4", "a clip");
  r.clips = {test::make_clip("57-100", clip.string(), [](recordings::Clip& c) { c.start_s = 10; })};
  r.awaiting_moments = false;
  ASSERT_TRUE(recordings::save_recording(r, recordings_dir / "57"));
  const auto index = recordings_dir / "57" / recordings::kIndexFile;
  // Dropping the last 10 bytes leaves an index that exists but cannot be read, unlike the previous
  // test, where there was none.
  fs::resize_file(index, fs::file_size(index) - 10);
  // No game process is listed, so the rule from the previous test does not hold the recovery back.
  rig.app->processes = std::make_shared<test::FakeProcesses>();
  log::Capture logs;

  rig.loop.run(recover_interrupted(rig.folder(), media_cutter()));
  // The second pass finds the index rebuilt by the first and must stay silent; a line from each
  // pass would make the count below 2.
  rig.loop.run(recover_interrupted(rig.folder(), media_cutter()));
  auto told = logs.named("recording index unreadable");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].field("game_id"), "57");
  EXPECT_TRUE(told[0].field("cause").has_value() && !told[0].field("cause")->empty());
  EXPECT_TRUE(told[0].field("kept").has_value());
  auto listed = clips::list_all_clips(recordings_dir);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].row.id, "57-100");
  EXPECT_EQ(listed[0].row.game_id, 57);
}

}  // namespace
}  // namespace tvl::tasks
