// The clip cutting jobs against saved game folders, with a cutter double.
#include "clips/cutting.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/recording_rig.hpp"
#include "clips/store.hpp"
#include "recordings/budget.hpp"
#include "support/case_name.hpp"

namespace tvl::clips {

using recordings::Clip;
namespace {

namespace fs = std::filesystem;
using test::span_at;
using test::synced_recording;

// root has to stay the first member: the other paths are built from it in declaration order. The
// game folder is created here, the clips folder is not.
struct Folders {
  test::TempDir root;
  fs::path recordings = root / "recordings";
  fs::path game = recordings / "77";
  fs::path clips = root / "clips";
  Folders() { fs::create_directories(game); }
  recordings::GameRecording saved() const { return recordings::load_recording(game).value(); }
};

// A pass that fails counts one try however many spans failed: two errors take cut_tries from 0 to
// 1. cutting stays true so that a later pass runs again, until the third failed try or until the
// footage is gone, when another try could not succeed. A stopped pass keeps cutting set and costs
// no try.
TEST(CutRecordingClips, PassesKeepCuttingAndTries) {
  struct Case {
    std::string name;
    bool fail;
    bool stop;
    std::uint32_t tries_before;
    bool want_cutting;
    std::uint32_t want_tries;
    bool footage_on_disk = true;
  };
  for (const auto& c : std::vector<Case>{{"all cut", false, false, 0, false, 0},
                                         {"stopped before the first cut", false, true, 1, true, 1},
                                         {"first failure", true, false, 0, true, 1},
                                         {"second failure", true, false, 1, true, 2},
                                         {"third failure ends the passes", true, false, 2, false, 3},
                                         {"a failure with the footage gone ends the passes", true, false, 0, false, 1,
                                          false}}) {
    Folders f;
    if (c.footage_on_disk) f.root.write("recordings/77/seg-1.mp4", "footage");
    auto r = synced_recording(f.game);
    r.spans = {span_at(10, 20), span_at(50, 60)};
    r.cut_tries = c.tries_before;
    ASSERT_TRUE(recordings::save_recording(r, f.game));
    test::FakeCutter cut;
    if (c.fail) cut.answer = [](const fs::path&) { return std::unexpected(std::string("no footage for this moment")); };
    auto copy = r;
    auto errors = cut_recording_clips(copy, f.game, f.clips, cut.cutter(), [&] { return c.stop; });
    auto saved = f.saved();
    EXPECT_EQ(saved.cutting, c.want_cutting) << c.name;
    EXPECT_EQ(saved.cut_tries, c.want_tries) << c.name;
    EXPECT_EQ(errors.size(), c.fail ? 2u : 0u) << c.name;
    if (c.fail) {
      // The id is the game and the span's start in tenths of a second: 10 s gives 77-100, and 50 s
      // gives 77-500.
      EXPECT_EQ(errors[0], "77-100: no footage for this moment");
    }
    EXPECT_EQ(saved.clips.size(), c.fail || c.stop ? 0u : 2u) << c.name;
  }
}

TEST(CutRecordingClips, AClipSentWhileThePassCutsStaysSent) {
  Folders f;
  auto r = synced_recording(f.game);
  r.spans = {span_at(10, 20), span_at(50, 60)};
  Clip earlier;
  earlier.id = "77-100";
  earlier.path = (f.clips / "77-100.mp4").string();
  earlier.kinds = {recordings::MomentKind::Kill};
  r.clips = {earlier};
  ASSERT_TRUE(recordings::save_recording(r, f.game));
  fs::create_directories(f.clips);
  { std::FILE* file = std::fopen(earlier.path.c_str(), "wb"); std::fputs("old", file); std::fclose(file); }

  std::promise<void> entered, release;
  auto released = release.get_future().share();
  test::FakeCutter cut;
  auto inner = cut.cutter();
  // The first span already has its clip and its video, so only the second reaches this cutter.
  // That matters because entered can be set only once; a second call would throw in the pass's
  // thread.
  Cutter blocking = [&](const std::vector<media::CutPiece>& p, const fs::path& out) {
    entered.set_value();
    released.wait();
    return inner(p, out);
  };
  auto copy = r;
  std::thread pass([&] { cut_recording_clips(copy, f.game, f.clips, blocking, [] { return false; }); });
  // Waiting here puts the mark between the pass's start and its save. A pass that simply wrote its
  // old copy back would lose the sent mark and the server id.
  entered.get_future().wait();
  EXPECT_TRUE(mark_clip_sent(f.game, "BR1", "srv-1", "77-100"));
  release.set_value();
  pass.join();

  auto saved = f.saved();
  ASSERT_EQ(saved.clips.size(), 2u);
  EXPECT_TRUE(saved.clips[0].uploaded);
  EXPECT_EQ(saved.clips[0].server_id, "srv-1");
  EXPECT_EQ(saved.clips[1].id, "77-500");
  EXPECT_FALSE(saved.cutting);
}

TEST(MergeSavedRecording, KeepsMarksSavedMeanwhile) {
  Folders f;
  auto r = synced_recording(f.game);
  Clip a;
  a.id = "a";
  a.path = "/nowhere/a.mp4";
  Clip b = a;
  b.id = "b";
  r.clips = {a, b};
  // saved stands for what other tasks wrote to disk during a pass, copy for what the pass holds in
  // memory; merging has to keep the marks of both.
  auto saved = r;
  saved.clips[0].uploaded = true;
  saved.clips[0].server_id = "srv-a";
  saved.clips[0].tags = {{"m1", "trade", std::nullopt, std::nullopt}};
  saved.clips[1].deleted = true;
  saved.uploaded_parts = {1, 2};
  ASSERT_TRUE(recordings::save_recording(saved, f.game));
  auto copy = r;
  copy.clips[0].deleted = true;
  copy.clips[0].superseded_by = "c";
  copy.uploaded_parts = {2};
  merge_saved_recording(copy, f.game);
  auto out = f.saved();
  EXPECT_TRUE(out.clips[0].uploaded);
  // The pass replaced clip a by c while another task had sent a as srv-a, so the merged recording
  // lists that site copy for deletion and marks its link as owed.
  EXPECT_TRUE(out.clips[0].link_owed);
  EXPECT_EQ(out.server_deletes, (std::vector<std::string>{"srv-a"}));
  EXPECT_TRUE(out.clips[1].deleted);
  // The copy's own parts come first and the ones found only on disk follow: {2} and {1, 2} give
  // {2, 1}.
  EXPECT_EQ(out.uploaded_parts, (std::vector<std::uint32_t>{2, 1}));
}

TEST(MergeSavedRecording, NeverWritesBackASegmentDroppedMeanwhile) {
  Folders f;
  auto r = synced_recording(f.game);
  r.segments.push_back({(f.game / "seg-2.mp4").string(), 1'200'000, 1'220'000});
  auto saved = r;
  saved.segments.erase(saved.segments.begin());  // trimmed by another task
  ASSERT_TRUE(recordings::save_recording(saved, f.game));
  // r still lists both segments while the disk has only the second. The shorter list has to win on
  // disk and in r, or the next save would bring back a path whose file is gone.
  merge_saved_recording(r, f.game);
  EXPECT_EQ(f.saved().segments, saved.segments);
  EXPECT_EQ(r.segments, saved.segments);
}

// A cutter that needs the segment files, as the real one does.
Cutter needs_footage(test::FakeCutter& cut) {
  auto inner = cut.cutter();
  return [inner](const std::vector<media::CutPiece>& pieces,
                 const fs::path& out) -> std::expected<std::string, std::string> {
    for (const auto& p : pieces)
      if (!fs::exists(p.path)) return std::unexpected("windows media: " + p.path.string() + ": no such file");
    return inner(pieces, out);
  };
}

TEST(CutRecordingClips, ATrimDuringThePassLeavesOnlyFilesOnDiskAndNothingCutting) {
  Folders f;
  constexpr std::uint64_t kGiB = 1ull << 30;
  // One byte is written and the file is then extended, so it reports gigabytes without their
  // content being written. write() is given a path relative to the root.
  auto sized = [&](const fs::path& file, std::uint64_t bytes) {
    f.root.write(fs::relative(file, f.root.path()).string(), "x");
    fs::resize_file(file, bytes);
  };
  // This game's footage and a newer finished game's, both over the budget together.
  auto r = synced_recording(f.game);
  r.spans = {span_at(10, 20), span_at(50, 60), span_at(90, 100)};
  r.ended_ms = 1'200'000;
  sized(r.segments[0].path, 3 * kGiB);
  ASSERT_TRUE(recordings::save_recording(r, f.game));
  auto newer_dir = f.recordings / "78";
  fs::create_directories(newer_dir);
  auto newer = synced_recording(newer_dir);
  newer.game_id = 78;
  newer.awaiting_moments = false;
  newer.ended_ms = 2'000'000;
  sized(newer.segments[0].path, 3 * kGiB);
  ASSERT_TRUE(recordings::save_recording(newer, newer_dir));

  test::FakeCutter cut;
  auto cutter = needs_footage(cut);
  bool trimmed = false;
  // While the first clip is cut, the upload round marks a clip of the newer game sent and the
  // clip round's housekeeping trims to the budget.
  Cutter trimming = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    // exchange returns the old value, so the trim runs during the first cut only. Two more clips
    // then still need this game's footage.
    if (!std::exchange(trimmed, true)) {
      EXPECT_TRUE(mark_clip_sent(newer_dir, "BR1", "srv-1", "78-1"));
      (void)recordings::trim_for_budget(f.recordings, 2 * kGiB);
    }
    return cutter(pieces, out);
  };
  auto copy = r;
  copy.awaiting_moments = false;
  auto errors = cut_recording_clips(copy, f.game, f.clips, trimming, [] { return false; });

  EXPECT_TRUE(trimmed);
  // A segment list may have become shorter, but what it still names has to exist, and neither
  // recording may be left marked as cutting.
  for (const auto& dir : {f.game, newer_dir}) {
    auto saved = recordings::load_recording(dir).value();
    EXPECT_FALSE(saved.cutting) << dir;
    for (const auto& s : saved.segments) EXPECT_TRUE(fs::exists(s.path)) << s.path;
  }
  // No error and all three clips mean that the trim left this game's footage alone while the pass
  // was using it.
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(f.saved().clips.size(), 3u);
}

TEST(RetireSupersededClips, SiteCopiesWaitLocalCopiesGo) {
  test::TempDir dir;
  auto file = [&](const std::string& name, std::string_view text) { return dir.write(name, text).string(); };
  recordings::GameRecording r;
  Clip newer = test::make_clip("new", file("new.mp4", "x"));
  Clip empty_newer = test::make_clip("empty", file("empty.mp4", ""));
  Clip sent = test::make_clip("sent", file("sent.mp4", "x"), [&](Clip& c) { c.uploaded = true; c.server_id = "srv-s"; c.superseded_by = "new"; });
  Clip local = test::make_clip("local", file("local.mp4", "x"), [&](Clip& c) { c.superseded_by = "new"; });
  file("local.jpg", "j");
  Clip waits = test::make_clip("waits", file("waits.mp4", "x"), [&](Clip& c) { c.superseded_by = "empty"; });
  r.clips = {newer, empty_newer, sent, local, waits};
  // A replaced clip goes only once its replacement has a video with content. With a copy on the
  // site it is marked deleted and its server id listed for deletion, while the local video stays;
  // without one, the video and its picture are removed at once. waits keeps everything, because
  // its replacement's file is empty.
  retire_superseded_clips(r);
  EXPECT_TRUE(r.clips[2].deleted);
  EXPECT_TRUE(fs::exists(sent.path));
  EXPECT_EQ(r.server_deletes, (std::vector<std::string>{"srv-s"}));
  EXPECT_TRUE(r.clips[3].deleted);
  EXPECT_FALSE(fs::exists(local.path));
  EXPECT_FALSE(fs::exists(dir / "local.jpg"));
  EXPECT_FALSE(r.clips[4].deleted);
}

TEST(CutLiveClips, SavesEachClipAndCountsStopsAndTries) {
  Folders f;
  auto r = synced_recording(f.game);
  r.spans = {span_at(10, 20), span_at(50, 60), span_at(90, 100)};
  ASSERT_TRUE(recordings::save_recording(r, f.game));
  test::FakeCutter cut;
  auto all = cut_live_clips(f.game, f.clips, cut.cutter(), [] { return true; });
  // Stopped before the first cut: no errors, 0 cut and all 3 left. As live_tries is 1 at the end,
  // this run cost no try.
  EXPECT_EQ(all, (LiveCutResult{{}, 0, 3}));
  int calls = 0;
  cut.answer = [&](const fs::path& out) -> std::expected<std::string, std::string> {
    // The second call is the span at 50 s. The loop goes on past its failure to the third span, so
    // 2 clips are saved and one try is counted.
    if (++calls == 2) return std::unexpected(std::string("broken"));
    return out.string();
  };
  auto some = cut_live_clips(f.game, f.clips, cut.cutter(), [] { return false; });
  EXPECT_EQ(some.cut, 2u);
  EXPECT_EQ(some.errors, (std::vector<std::string>{"77-500: broken"}));
  auto saved = f.saved();
  EXPECT_EQ(saved.clips.size(), 2u);
  EXPECT_EQ(saved.live_tries, 1u);
  // With 3 tries used up the job does nothing, although the clip for 50 s is still missing.
  saved.live_tries = 3;
  ASSERT_TRUE(recordings::save_recording(saved, f.game));
  EXPECT_EQ(cut_live_clips(f.game, f.clips, cut.cutter(), [] { return false; }), LiveCutResult{});
}

// The window is at most 60 s: 100 to 300 becomes 100 to 160. In this recording game second 100 is
// wall time 1'100'000 ms, so footage up to 1'129'000 holds 29 s of the window, which is refused,
// and 1'130'000 holds 30 s, which is enough. The rows with 1e18 s have to be refused before a
// conversion to integers: as milliseconds that is 1e21, more than 64 bits hold.
TEST(CutRequestedClip, WindowFootageAndOnce) {
  struct Case {
    std::string name;
    double start, end;
    std::int64_t footage_to_ms;  // the segment's end, wall ms
    bool synced;
    bool cut;
    double want_end;
  };
  for (const auto& c : std::vector<Case>{{"long request is cut to 60 s", 100, 300, 1'200'000, true, true, 160},
                                         {"short request keeps its end", 100, 120, 1'200'000, true, true, 120},
                                         {"29 s of 60 s recorded", 100, 300, 1'129'000, true, false, 0},
                                         {"30 s of 60 s recorded", 100, 300, 1'130'000, true, true, 160},
                                         {"unsynced clock", 100, 120, 1'200'000, false, false, 0},
                                         {"start past a day of game time", 1e18, 1e18 + 60, 1'200'000, true, false, 0},
                                         {"end past a day of game time", 100, -1e18, 1'200'000, true, false, 0}}) {
    Folders f;
    auto r = synced_recording(f.game);
    r.segments[0].end_ms = c.footage_to_ms;
    r.clock.synced = c.synced;
    test::FakeCutter cut;
    auto got = cut_requested_clip(r, f.clips, "abc_1", c.start, c.end, cut.cutter());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    ASSERT_EQ(got->has_value(), c.cut) << c.name;
    if (!c.cut) continue;
    EXPECT_EQ((*got)->id, "req-abc_1");
    EXPECT_EQ((*got)->request_id, "abc_1");
    EXPECT_EQ((*got)->end_s, c.want_end) << c.name;
    EXPECT_EQ(cut.outputs.at(0), f.clips / "req-abc_1.mp4");
    (*got)->deleted = true;
    // The stored clip keeps its request id even when deleted, so the same request is not cut a
    // second time.
    r.clips.back().deleted = true;
    auto again = cut_requested_clip(r, f.clips, "abc_1", c.start, c.end, cut.cutter());
    EXPECT_TRUE(again && !again->has_value()) << c.name;
  }
}

// The id becomes part of a file name, so one with separators or dots could name a path outside the
// clips folder; 64 characters pass and 65 do not. A refused request reaches neither the cutter nor
// the saved index.
TEST(RequestedClipsJob, OnlyPlainIdsNameFilesInsideTheClipsFolder) {
  struct Case {
    std::string name;
    std::string id;
    bool cut;
  };
  for (const auto& c : std::vector<Case>{{"plain", "Ab_9-x", true},
                                         {"parent folder", "../x", false},
                                         {"sub folder", "a/b", false},
                                         {"empty", "", false},
                                         {"64 characters", std::string(64, 'a'), true},
                                         {"65 characters", std::string(65, 'a'), false},
                                         {"back slash", "a\\b", false},
                                         {"dot", "a.b", false}}) {
    Folders f;
    ASSERT_TRUE(recordings::save_recording(synced_recording(f.game), f.game));
    test::FakeCutter cut;
    api::ClipRequest request{c.id, "BR1", 77, 100, 120, ""};
    EXPECT_EQ(requested_clips_job(f.recordings, f.clips, {request}, cut.cutter(), {}), c.cut ? 1u : 0u) << c.name;
    EXPECT_EQ(cut.outputs.size(), c.cut ? 1u : 0u) << c.name;
    for (const auto& out : cut.outputs) EXPECT_EQ(out.parent_path(), f.clips) << c.name;
    for (const auto& entry : fs::recursive_directory_iterator(f.root.path())) {
      if (!entry.is_regular_file()) continue;
      auto parent = entry.path().parent_path();
      EXPECT_TRUE(parent == f.clips || parent == f.game) << c.name << ": " << entry.path();
    }
    EXPECT_EQ(f.saved().clips.size(), c.cut ? 1u : 0u) << c.name;
  }
}

TEST(RequestedClipsJob, SavesOnlyRecordingsThatGotAClipFromAFreshLoad) {
  Folders f;
  auto other_dir = f.recordings / "78";
  fs::create_directories(other_dir);
  auto other = synced_recording(other_dir);
  other.game_id = 78;
  ASSERT_TRUE(recordings::save_recording(synced_recording(f.game), f.game));
  ASSERT_TRUE(recordings::save_recording(other, other_dir));
  auto before = fs::last_write_time(other_dir / "segments.json");
  test::FakeCutter cut;
  // Another task saves a mark while the clip is being cut.
  cut.answer = [&](const fs::path& out) -> std::expected<std::string, std::string> {
    // A job that saved the recording it had loaded before the cut would wipe out
    // footage_confirmed, so it has to load again before adding the clip.
    auto r = recordings::load_recording(f.game).value();
    r.footage_confirmed = true;
    EXPECT_TRUE(recordings::save_recording(r, f.game));
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file) std::fclose(file);
    return out.string();
  };
  fs::create_directories(f.clips);
  EXPECT_EQ(requested_clips_job(f.recordings, f.clips, {{"r1", "BR1", 77, 10, 20, ""}}, cut.cutter(), {}), 1u);
  EXPECT_TRUE(f.saved().footage_confirmed);
  EXPECT_EQ(f.saved().clips.size(), 1u);
  EXPECT_EQ(fs::last_write_time(other_dir / "segments.json"), before);
}

}  // namespace
}  // namespace tvl::clips
