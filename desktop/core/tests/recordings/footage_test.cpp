#include "recordings/footage.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "recordings/store.hpp"
#include "support/case_name.hpp"
#include "support/ffprobe.hpp"
#include "support/labelled_segment.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;

std::string box(std::string_view type, std::size_t payload) {
  const auto size = static_cast<std::uint32_t>(payload + 8);
  std::string b{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                static_cast<char>(size)};
  b += type;
  b += std::string(payload, '\0');
  return b;
}
const std::string kComplete = box("ftyp", 16) + box("mdat", 100) + box("moov", 40);
const std::string kCutOff = box("ftyp", 16) + box("mdat", 100);

using test::TempDir;

TEST(Footage, SegmentNames) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> want;
  };
  for (auto c : {Case{"seg-12.mp4", 12}, Case{"seg-+12.mp4", 12}, Case{"seg-0012.mp4", 12}, Case{"seg-.mp4", {}},
                 Case{"seg--1.mp4", {}}, Case{"seg-1.MP4", {}}, Case{"Seg-1.mp4", {}}, Case{"seg-4294967296.mp4", {}},
                 Case{"seg-4294967295.mp4", 4294967295u}, Case{"seg-+.mp4", {}}, Case{"seg-1a.mp4", {}}})
    EXPECT_EQ(segment_index(fs::path("/r/7") / c.name), c.want) << c.name;
}

TEST(Footage, NextSegmentIndex) {
  test::TempDir dir;
  EXPECT_EQ(next_segment_index(dir.path()), 0u);
  EXPECT_EQ(next_segment_index(dir / "missing"), 0u);
  dir.write("seg-3.mp4", "");
  dir.write("seg-17.mp4", "");
  dir.write("seg-99.txt", "");
  EXPECT_EQ(next_segment_index(dir.path()), 17u);
}

TEST(Footage, CompleteMp4) {
  test::TempDir dir;
  std::string big = box("ftyp", 8) + box("mdat", 4);
  big += std::string("\0\0\0\x01moov", 8);  // 64-bit size
  big += std::string("\0\0\0\0\0\0\0\x18", 8);
  big += std::string(8, '\0');
  struct Case {
    std::string name, bytes;
    bool want;
  };
  for (const auto& c : {Case{"complete", kComplete, true}, Case{"extra byte", kComplete + "x", false},
                        Case{"no moov", kCutOff, false}, Case{"empty", "", false},
                        Case{"box past the end", kComplete.substr(0, kComplete.size() - 1), false},
                        Case{"size below 8", std::string("\0\0\0\x04moov", 8), false},
                        Case{"64-bit size", big, true},
                        Case{"size 0 runs to the end", box("mdat", 4) + std::string("\0\0\0\0moov", 8) + "abc", true},
                        Case{"no media", box("ftyp", 16) + box("moov", 40), false},
                        Case{"fragments", box("ftyp", 16) + box("moov", 40) + box("moof", 20) + box("mdat", 100), false}}) {
    auto p = dir.write(c.name, c.bytes);
    EXPECT_EQ(mp4_complete(p), c.want) << c.name;
  }
  EXPECT_FALSE(mp4_complete(dir / "missing"));
}

// A found file ends at its last write and is as long as its media, when that length is
// plausible (more than nothing, at most four segment lengths), else one segment length.
TEST(Footage, SegmentTimesFromTheFile) {
  constexpr std::int64_t t0 = 1'700'000'000'000;
  struct Case {
    std::optional<std::int64_t> media;
    std::int64_t start;
  };
  for (auto c : {Case{20'000, t0}, Case{12'500, t0 + 7'500}, Case{80'000, t0 - 60'000}, Case{80'001, t0},
                 Case{0, t0}, Case{-5, t0}, Case{std::nullopt, t0}}) {
    auto s = segment_from_times("/r/seg-1.mp4", c.media, t0 + 20'000, 20'000);
    EXPECT_EQ(s.start_ms, c.start) << c.media.value_or(-1);
    EXPECT_EQ(s.end_ms, t0 + 20'000);
  }
}

TEST(Footage, RecoveryKeepsListedAddsCompleteAndDeletesTheRest) {
  test::TempDir dir;
  const auto game = dir / "recordings/987";
  fs::create_directories(game);
  GameRecording r = new_recording(987);
  r.platform_id = "BR1";
  r.recording = true;
  r.segments = {{(game / "seg-1.mp4").string(), 1000, 2000}, {(game / "seg-2.mp4").string(), 2000, 3000}};
  ASSERT_TRUE(save_recording(r, game));
  dir.write("recordings/987/seg-1.mp4", kCutOff);  // listed: kept whatever its state
  dir.write("recordings/987/seg-2.mp4", kComplete);
  auto seg3 = dir.write("recordings/987/seg-3.mp4", kComplete);
  dir.write("recordings/987/seg-4.mp4", kCutOff);
  dir.write("recordings/987/notes.txt", "kept");
  TempDir::written_at(seg3, 1'700'000'040'000);

  auto done = recover_recordings(dir / "recordings", {}, kSegmentMs, 1'800'000'000'000);
  EXPECT_EQ(done, (std::vector<Recovered>{{987, 3}}));
  auto saved = load_recording(game);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->segments.size(), 3u);
  EXPECT_EQ(saved->segments[0], r.segments[0]);
  EXPECT_EQ(saved->segments[1], r.segments[1]);
  EXPECT_EQ(saved->segments[2], (Segment{(game / "seg-3.mp4").string(), 1'700'000'020'000, 1'700'000'040'000}));
  EXPECT_FALSE(saved->recording);
  EXPECT_TRUE(saved->awaiting_moments);
  EXPECT_EQ(saved->ended_ms, 1'800'000'000'000);
  EXPECT_EQ(saved->platform_id, "BR1");
  EXPECT_FALSE(fs::exists(game / "seg-4.mp4"));
  EXPECT_TRUE(fs::exists(game / "notes.txt"));
  // Finished now: the next run leaves it alone.
  EXPECT_TRUE(recover_recordings(dir / "recordings", {}, kSegmentMs, 1'900'000'000'000).empty());
}

// The segments a killed recording left: the one listed at the last checkpoint, one finished
// since, and the open one. Recovery places the found ones by the labels the recording wrote into
// them, on the timeline of the listed one: a finish that came seconds behind its last frame (a
// busy encoder's backlog) or a clock stepped since moves none of them. The open one keeps every
// whole fragment and becomes a regular file.
TEST(Footage, FoundSegmentsLieWhereTheirLabelsPutThemWhateverTheirFileTimes) {
  constexpr std::int64_t kFirst = 1'700'000'000'000;
  struct Case {
    std::string name;
    std::int64_t written_after_ms;  // the file times, after the last frame's label
  };
  for (const auto& c : {Case{"finished behind a busy encoder", 8'000}, Case{"clock stepped back an hour", -3'600'000},
                        Case{"clock stepped forward two hours", 7'200'000}}) {
    test::TempDir dir;
    const auto game = dir / "recordings/40";
    fs::create_directories(game);
    const auto listed_end = test::frame_label(kFirst, 59);
    GameRecording r = new_recording(40);
    r.recording = true;
    r.segments = {{(game / "seg-1.mp4").string(), kFirst, listed_end}};
    ASSERT_TRUE(save_recording(r, game));
    ASSERT_TRUE(test::open_segment(game / "seg-1.mp4", 60, kFirst)->finish());
    const auto second = listed_end + 33;
    auto done = test::open_segment(game / "seg-2.mp4", 60, second)->finish();
    ASSERT_TRUE(done);
    TempDir::written_at(game / "seg-2.mp4", done->end_ms + c.written_after_ms);
    const auto third = done->end_ms + 33;
    auto open = test::open_segment(game / "seg-3.mp4", 75, third);  // killed 2.5 s in
    TempDir::written_at(game / "seg-3.mp4", test::frame_label(third, 74) + c.written_after_ms);

    ASSERT_EQ(recover_recordings(dir / "recordings", {}, kSegmentMs, kFirst + 60'000).size(), 1u) << c.name;
    auto saved = load_recording(game);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->segments.size(), 3u) << c.name;
    EXPECT_EQ(saved->segments[0], r.segments[0]) << c.name;
    const std::vector<std::pair<std::int64_t, std::int64_t>> want{
        {second, done->end_ms}, {third, test::frame_label(third, 59)}};  // the open one: two whole fragments
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& s = saved->segments[i + 1];
      EXPECT_NEAR(s.start_ms, want[i].first, 500) << c.name << " " << s.path;
      EXPECT_NEAR(s.end_ms, want[i].second, 500) << c.name << " " << s.path;
      EXPECT_TRUE(mp4_complete(s.path)) << c.name << " " << s.path;
      auto facts = test::probe_video(s.path);
      ASSERT_TRUE(facts) << s.path;
      EXPECT_EQ(facts->frames, 60u) << c.name << " " << s.path;
    }
  }
}

TEST(Footage, ListedSegmentsAreMatchedByFileNameNotPathText) {
  test::TempDir dir;
  const auto game = dir / "987";
  fs::create_directories(game);
  GameRecording r = new_recording(987);
  r.recording = true;
  // The index names its file through another spelling of the same folder.
  r.segments = {{(dir.path() / "987/./seg-1.mp4").string(), 1000, 2000}};
  ASSERT_TRUE(save_recording(r, game));
  dir.write("987/seg-1.mp4", kCutOff);
  auto rebuilt = recover_folder(game, kSegmentMs, 5);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->segments, r.segments);
  EXPECT_TRUE(fs::exists(game / "seg-1.mp4"));
}

TEST(Footage, RecoveryWithoutAnIndex) {
  test::TempDir dir;
  const auto recordings = dir / "recordings";
  auto seg = dir.write("recordings/987/seg-1.mp4", kComplete);
  TempDir::written_at(seg, 1'700'000'020'000);
  dir.write("recordings/988/seg-1.mp4", kCutOff);  // nothing complete: deleted, no index
  dir.write("recordings/notes/seg-1.mp4", kComplete);
  dir.write("recordings/777/seg-1.mp4", kComplete);  // the game left alone
  GameRecording named = new_recording(555);
  named.recording = true;
  fs::create_directories(recordings / "other");
  ASSERT_TRUE(save_recording(named, recordings / "other"));
  GameRecording finished = new_recording(556);
  fs::create_directories(recordings / "556");
  ASSERT_TRUE(save_recording(finished, recordings / "556"));
  dir.write("recordings/556/seg-9.mp4", kComplete);

  auto done = recover_recordings(recordings, 777, kSegmentMs, 42);
  std::sort(done.begin(), done.end(), [](auto& a, auto& b) { return a.game_id < b.game_id; });
  EXPECT_EQ(done, (std::vector<Recovered>{{555, 0}, {987, 1}}));
  auto rebuilt = load_recording(recordings / "987");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->platform_id, "");
  EXPECT_FALSE(rebuilt->clock.synced);
  EXPECT_TRUE(rebuilt->awaiting_moments);
  EXPECT_FALSE(fs::exists(recordings / "988/seg-1.mp4"));
  EXPECT_FALSE(fs::exists(recordings / "988/segments.json"));
  EXPECT_TRUE(fs::exists(recordings / "notes/seg-1.mp4"));
  EXPECT_FALSE(fs::exists(recordings / "notes/segments.json"));
  EXPECT_FALSE(fs::exists(recordings / "777/segments.json"));
  EXPECT_EQ(load_recording(recordings / "556"), finished);
  EXPECT_TRUE(fs::exists(recordings / "556/seg-9.mp4"));
}

// A damaged index (cut short, or written by a later version) is kept aside under a dated name,
// byte for byte, and the rebuilt record takes back what the folder still shows: the footage and
// the clip files cut from the game. Another game's clip and a coach request's stay out.
TEST(Footage, ADamagedIndexIsKeptAsideAndTheRebuiltOneTakesBackFootageAndClips) {
  test::TempDir dir;
  const auto recordings = dir / "recordings";
  auto seg = dir.write("recordings/31/seg-1.mp4", kComplete);
  TempDir::written_at(seg, 1'700'000'020'000);
  auto clip31 = dir.write("clips/31-600.mp4", "a clip");
  auto clip32 = dir.write("clips/32-1205.mp4", "clip");
  dir.write("clips/33-50.mp4", "another game's");
  dir.write("clips/req-31.mp4", "a coach request's");
  auto index = [&](std::int64_t game, const std::string& clip) {
    GameRecording r = new_recording(game);
    r.platform_id = "BR1";
    r.clips = {Clip{}};
    r.clips[0].id = fs::path(clip).stem().string();
    r.clips[0].path = clip;
    r.clips[0].uploaded = true;
    r.clips[0].server_id = "srv-1";
    return recording_text(r).value();
  };
  const auto cut_short = index(31, clip31.string()).substr(0, 200);
  auto later = index(32, clip32.string());
  const std::string no_kinds = R"("kinds": [])";
  later.replace(later.find(no_kinds), no_kinds.size(), R"("kinds": ["pentakill"])");
  dir.write("recordings/31/segments.json", cut_short);
  dir.write("recordings/32/segments.json", later);
  constexpr std::int64_t kNow = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC

  auto done = recover_recordings(recordings, std::nullopt, kSegmentMs, kNow);
  std::sort(done.begin(), done.end(), [](auto& a, auto& b) { return a.game_id < b.game_id; });
  ASSERT_EQ(done.size(), 2u);
  struct Want {
    std::int64_t game;
    std::string damaged;
    std::size_t segments;
    fs::path clip;
    double start_s;
  };
  for (const auto& w : {Want{31, cut_short, 1, clip31, 60.0}, Want{32, later, 0, clip32, 120.5}}) {
    const auto folder = recordings / std::to_string(w.game);
    const auto& d = done[static_cast<std::size_t>(w.game - 31)];
    EXPECT_EQ(d.game_id, w.game);
    EXPECT_EQ(d.segments, w.segments);
    EXPECT_FALSE(d.damage.empty()) << w.game;
    EXPECT_EQ(d.kept_aside, folder / "segments.json.bad-20231114-221320");
    EXPECT_EQ(TempDir::read(d.kept_aside), w.damaged);
    auto rebuilt = load_recording(folder);
    ASSERT_TRUE(rebuilt) << w.game;
    EXPECT_EQ(rebuilt->game_id, w.game);
    EXPECT_EQ(rebuilt->segments.size(), w.segments);
    EXPECT_TRUE(rebuilt->awaiting_moments);
    ASSERT_EQ(rebuilt->clips.size(), 1u) << w.game;
    EXPECT_EQ(rebuilt->clips[0].id, w.clip.stem().string());
    EXPECT_EQ(rebuilt->clips[0].path, w.clip.string());
    EXPECT_EQ(rebuilt->clips[0].start_s, w.start_s);
    EXPECT_EQ(rebuilt->clips[0].size, fs::file_size(w.clip));
    EXPECT_FALSE(rebuilt->clips[0].uploaded);
  }
  EXPECT_TRUE(recover_recordings(recordings, std::nullopt, kSegmentMs, kNow + 1).empty());
}

TEST(Footage, FolderUsage) {
  test::TempDir dir;
  EXPECT_EQ(folder_usage(dir / "missing"), (FolderUsage{0, 0}));
  auto a = dir.write("g/a", std::string(10, 'x'));
  auto b = dir.write("g/b", std::string(5, 'x'));
  dir.write("g/sub/c", std::string(100, 'x'));  // not counted
  TempDir::written_at(a, 1'700'000'000'000);
  TempDir::written_at(b, 1'600'000'000'000);
  TempDir::written_at(dir / "g/sub", 1'650'000'000'000);
  EXPECT_EQ(folder_usage(dir / "g"), (FolderUsage{15, 1'700'000'000'000}));
}

TEST(ForeignFootage, OnlyFilesInsideTheRecordingsFolderAreKept) {
  TempDir root;
  auto recordings = root / "recordings";
  fs::create_directories(recordings / "5");
  fs::create_directories(root / "recordings-other");
  fs::create_symlink(root.path(), recordings / "5" / "up");
  struct Case {
    std::string name;
    fs::path path;
    bool inside;
  };
  for (const auto& c : std::vector<Case>{{"its own segment", recordings / "5" / "seg-1.mp4", true},
                                         {"climbs out", recordings / "5" / ".." / ".." / "secret.txt", false},
                                         {"a sibling with the same prefix", root / "recordings-other" / "seg-1.mp4", false},
                                         {"through a link out of the folder", recordings / "5" / "up" / "secret.txt", false},
                                         {"the folder itself", recordings, false},
                                         {"relative to the working folder", fs::path("seg-1.mp4"), false}})
    EXPECT_EQ(path_inside(c.path, recordings), c.inside) << c.name;

  auto r = new_recording(5);
  r.segments = {{(recordings / "5" / "seg-1.mp4").string(), 0, 20'000},
                {(root / "secret.txt").string(), 20'000, 40'000}};
  ASSERT_TRUE(save_recording(r, recordings / "5"));
  EXPECT_EQ(drop_foreign_segments(recordings / "5", recordings), 1u);
  auto saved = load_recording(recordings / "5").value();
  ASSERT_EQ(saved.segments.size(), 1u);
  EXPECT_EQ(saved.segments[0].start_ms, 0);
  EXPECT_EQ(drop_foreign_segments(recordings / "5", recordings), 0u);
}

}  // namespace
}  // namespace tvl::recordings
