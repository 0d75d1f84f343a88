#include "recordings/footage.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "log/log.hpp"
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

  auto done = recover_recordings(recordings, {777}, kSegmentMs, 42);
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

// The index of a game with every mark of the work after it: a clip sent (`clip`, cut at
// `start_s`) and one cut for a coach request (`request`), the platform, the synced clock and a
// reading of it, two parts sent and the whole confirmed, a deletion owed to the site.
std::string index_with_marks(std::int64_t game, const fs::path& clip, double start_s, const fs::path& request) {
  GameRecording r = new_recording(game);
  r.platform_id = "BR1";
  r.clock = {1'699'999'000'000, true};
  r.clips = {Clip{}, Clip{}};
  r.clips[0].id = clip.stem().string();
  r.clips[0].path = clip.string();
  r.clips[0].start_s = start_s;
  r.clips[0].uploaded = true;
  r.clips[0].server_id = "srv-1";
  r.clips[1].id = request.stem().string();
  r.clips[1].path = request.string();
  r.clips[1].request_id = "77";
  r.clock_anchors = {{1'699'999'100'000, 1'699'999'000'000}};
  r.footage_confirmed = true;
  r.uploaded_parts = {1, 2};
  r.server_deletes = {"srv-0"};
  return recording_text(r).value();
}

struct DamagedIndex {
  std::int64_t game;
  std::string clip_name;
  double start_s;
  std::string damage;  // what is done to the text: cut before this, or this replaced
  bool whole_after;    // what comes after it in the text is there too
  bool clip_marks;     // the sent clip's upload mark and site id can be read
};

// The rebuilt record holds the marks the damaged text showed, and nothing it did not.
void expect_marks(const GameRecording& rebuilt, const DamagedIndex& c, const fs::path& clip,
                  const fs::path& request) {
  EXPECT_EQ(rebuilt.platform_id, "BR1");
  EXPECT_EQ(rebuilt.clock, (Clock{1'699'999'000'000, true}));
  ASSERT_EQ(rebuilt.clips.size(), c.whole_after ? 2u : 1u);
  EXPECT_EQ(rebuilt.clips[0].id, clip.stem().string());
  EXPECT_EQ(rebuilt.clips[0].path, clip.string());
  EXPECT_EQ(rebuilt.clips[0].start_s, c.start_s);
  EXPECT_EQ(rebuilt.clips[0].size, fs::file_size(clip));
  EXPECT_EQ(rebuilt.clips[0].uploaded, c.clip_marks);
  EXPECT_EQ(rebuilt.clips[0].server_id, c.clip_marks ? std::optional<std::string>("srv-1") : std::nullopt);
  if (c.whole_after) {
    EXPECT_EQ(rebuilt.clips[1].path, request.string());
    EXPECT_EQ(rebuilt.clips[1].request_id, "77");
  }
  EXPECT_EQ(rebuilt.footage_confirmed, c.whole_after);
  EXPECT_EQ(rebuilt.uploaded_parts, (c.whole_after ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{}));
  EXPECT_EQ(rebuilt.server_deletes, (c.whole_after ? std::vector<std::string>{"srv-0"} : std::vector<std::string>{}));
  EXPECT_EQ(rebuilt.clock_anchors.size(), c.whole_after ? 1u : 0u);
}

// A damaged index (cut short, or written by a later version) is kept aside under a dated name,
// byte for byte, and the rebuilt record takes back what the folder still shows: the footage, the
// clip files cut from the game, and the marks the damaged text still holds where it can be read,
// so that nothing the site holds is sent again. Another game's clip and a coach request's that the
// index does not name stay out.
TEST(Footage, ADamagedIndexIsKeptAsideAndTheRebuiltOneTakesBackItsFootageClipsAndMarks) {
  test::TempDir dir;
  const auto recordings = dir / "recordings";
  auto seg = dir.write("recordings/31/seg-1.mp4", kComplete);
  TempDir::written_at(seg, 1'700'000'020'000);
  dir.write("clips/33-50.mp4", "another game's");
  dir.write("clips/req-31.mp4", "a coach request's");
  auto request = dir.write("clips/req-77.mp4", "one the index names");
  const std::vector<DamagedIndex> cases{
      {31, "31-600.mp4", 60.0, R"("spans")", false, false},     // cut short before the clips
      {32, "32-1205.mp4", 120.5, R"("linkOwed")", false, true},  // cut short inside the first clip
      {34, "34-10.mp4", 1.0, R"("kinds": [])", true, true}};     // a later version's value in that clip
  constexpr std::int64_t kNow = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
  std::vector<std::string> damaged;
  for (const auto& c : cases) {
    auto text = index_with_marks(c.game, dir.write("clips/" + c.clip_name, "a clip"), c.start_s, request);
    const auto at = text.find(c.damage);
    if (c.whole_after)
      text.replace(at, c.damage.size(), R"("kinds": ["pentakill"])");
    else
      text.resize(at);
    dir.write("recordings/" + std::to_string(c.game) + "/segments.json", text);
    damaged.push_back(text);
  }

  auto done = recover_recordings(recordings, {}, kSegmentMs, kNow);
  std::sort(done.begin(), done.end(), [](auto& a, auto& b) { return a.game_id < b.game_id; });
  ASSERT_EQ(done.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto folder = recordings / std::to_string(c.game);
    const auto& d = done[i];
    EXPECT_EQ(d.game_id, c.game);
    EXPECT_EQ(d.segments, c.game == 31 ? 1u : 0u);
    EXPECT_FALSE(d.damage.empty()) << c.game;
    EXPECT_EQ(d.kept_aside, folder / "segments.json.bad-20231114-221320");
    EXPECT_EQ(TempDir::read(d.kept_aside), damaged[i]);
    auto rebuilt = load_recording(folder);
    ASSERT_TRUE(rebuilt) << c.game;
    EXPECT_EQ(rebuilt->game_id, c.game);
    EXPECT_EQ(rebuilt->segments.size(), d.segments);
    EXPECT_TRUE(rebuilt->awaiting_moments);
    SCOPED_TRACE(c.game);
    expect_marks(*rebuilt, c, dir / "clips" / c.clip_name, request);
  }
  EXPECT_TRUE(recover_recordings(recordings, {}, kSegmentMs, kNow + 1).empty());
}

// A rebuilt index that cannot be saved is told, with what was not kept.
TEST(Footage, ARebuiltIndexThatCannotBeSavedIsTold) {
  test::TempDir dir;
  log::Capture log;
  dir.write("recordings/41/seg-1.mp4", kComplete);
  dir.write("recordings/41/segments.json", "{\"platformId\": \"BR1\", \"gam");
  fs::create_directories(dir / "recordings/41" / kIndexTmpFile / "in-the-way");
  EXPECT_TRUE(recover_recordings(dir / "recordings", {}, kSegmentMs, 1'700'000'000'000).empty());
  auto told = log.named("recording index not saved");
  ASSERT_EQ(told.size(), 1u) << log.text();
  EXPECT_EQ(told[0].field("game_id"), "41");
  EXPECT_EQ(told[0].field("change"), "recording rebuilt from its files");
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
