/*
 * Checks how recorded footage is freed: the trim that brings a recordings folder under a byte
 * budget, the choice of segments to drop during a game, the removal of footage already sent, and
 * the expiry of clips. The cases on disk build game folders with make_folder, run a trim over
 * their parent, then compare the returned folders, the files left and the reloaded index. Ages
 * come from timestamps set relative to kT0, so the expected order does not depend on how fast the
 * files were written. The choosing functions are also called directly with hand-made values.
 */
#include "recordings/budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "clips/store.hpp"
#include "files/file_mark.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::int64_t kT0 = 1'700'000'000'000;

using test::TempDir;

// A game folder with one sparse segment file of `bytes` (no real gigabytes written), its index
// when `index` is set, every file last written at `ms`.
struct Folder {
  bool index = true;
  bool damaged = false;  // the index is there but cut short
  bool confirmed = false;
  bool awaiting = false;
  bool cutting = false;
};

fs::path make_folder(const test::TempDir& dir, std::int64_t game, std::uint64_t bytes, std::int64_t ms, Folder f = {}) {
  auto g = dir / ("recordings/" + std::to_string(game));
  fs::create_directories(g);
  auto seg = g / "seg-1.mp4";
  { std::ofstream(seg).put('x'); }
  fs::resize_file(seg, bytes);
  // Neither name is one the trim may take; the tests check that both survive when the segment
  // beside them goes.
  for (auto name : {"seg-3.mp4.part", "notes.mp4"}) dir.write("recordings/" + std::to_string(game) + "/" + name, "k");
  if (f.index) {
    GameRecording r = new_recording(game);
    // The one segment covers the 20 seconds that end at `ms`, so index and file times agree on the
    // folder's age.
    r.segments = {{seg.string(), ms - 20'000, ms}};
    r.ended_ms = ms;  // a finished recording
    r.footage_confirmed = f.confirmed;
    r.awaiting_moments = f.awaiting;
    r.cutting = f.cutting;
    EXPECT_TRUE(save_recording(r, g));
    // Half of the saved text still exists as a file but no longer parses, which differs from
    // having no index at all.
    if (f.damaged) fs::resize_file(g / kIndexFile, fs::file_size(g / kIndexFile) / 2);
  }
  // This has to come last, because each write above stamps its file with the current time, which
  // would make all folders look equally new.
  for (const auto& e : fs::directory_iterator(g)) TempDir::written_at(e.path(), ms);
  return g;
}

// A trim with nothing to do reads no index and looks at no file again; footage that grew by
// another writer's hand is seen at the next trim.
TEST(Budget, ATrimAtRestLooksAtNothingAndFootageThatGrewIsSeen) {
  test::TempDir dir;
  auto oldest = make_folder(dir, 1, kGiB, kT0 + 1000);
  make_folder(dir, 2, kGiB, kT0 + 2000);
  auto newest = make_folder(dir, 3, kGiB, kT0 + 3000);
  EXPECT_TRUE(trim_for_budget(dir / "recordings", 5 * kGiB).empty());
  // The counters are read after a first trim, so that only the repeated trims are measured.
  const auto looks = files::file_looks();
  const auto reads = index_reads();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(trim_for_budget(dir / "recordings", 5 * kGiB).empty());
  EXPECT_EQ(files::file_looks() - looks, 0u);
  EXPECT_EQ(index_reads() - reads, 0u);

  // The index is left as it was and only the file grows. The segments now add up to 1 + 1 + 3 = 5
  // GiB, and the oldest folder is expected to go.
  fs::resize_file(newest / "seg-1.mp4", 3 * kGiB);
  EXPECT_EQ(trim_for_budget(dir / "recordings", 5 * kGiB), (std::vector<fs::path>{oldest}));
}

// Game numbers run against age here, so an order taken from folder names would not pass.
TEST(Budget, OldestFoldersGoUntilTheTotalFitsAndTheNewestStays) {
  test::TempDir dir;
  auto a = make_folder(dir, 1, 3 * kGiB, kT0 + 3000);
  auto b = make_folder(dir, 2, 3 * kGiB, kT0 + 2000);
  auto c = make_folder(dir, 3, 3 * kGiB, kT0 + 1000);
  log::Capture logs;
  // The total is 9 GiB: dropping c leaves 6, dropping b leaves 3, which fits in 4. The result
  // lists the folders in the order they were emptied.
  EXPECT_EQ(trim_for_budget(dir / "recordings", 4 * kGiB), (std::vector<fs::path>{c, b}));
  EXPECT_TRUE(fs::exists(a / "seg-1.mp4"));
  // Trimming empties a folder of its segment but keeps the folder: its index must still load, with
  // no segments listed.
  for (const auto& g : {b, c}) {
    EXPECT_FALSE(fs::exists(g / "seg-1.mp4"));
    EXPECT_TRUE(fs::exists(g / "seg-3.mp4.part"));
    EXPECT_TRUE(fs::exists(g / "notes.mp4"));
    auto r = load_recording(g);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->segments.empty());
  }
  // Neither folder was confirmed, so one warning is due for each of the two.
  EXPECT_EQ(logs.named("footage deleted for the disk budget before the server held it").size(), 2u);
}

TEST(Budget, ConfirmedFootageGoesFirstWithoutAWarning) {
  test::TempDir dir;
  make_folder(dir, 1, 3 * kGiB, kT0 + 3000);
  auto newer = make_folder(dir, 2, 3 * kGiB, kT0 + 2000, {.confirmed = true});
  auto older = make_folder(dir, 3, 3 * kGiB, kT0 + 1000);
  log::Capture logs;
  // One drop is enough, 9 - 3 = 6 GiB against 7. It falls on the confirmed folder although the
  // unconfirmed one is older.
  EXPECT_EQ(trim_for_budget(dir / "recordings", 7 * kGiB), std::vector<fs::path>{newer});
  EXPECT_TRUE(fs::exists(older / "seg-1.mp4"));
  EXPECT_TRUE(logs.named("footage deleted for the disk budget before the server held it").empty());
}

TEST(Budget, FoldersInUseAreNotCountedAndFoldersWithoutIndexAre) {
  test::TempDir dir;
  make_folder(dir, 1, 1 * kGiB, kT0 + 3000);
  auto awaiting = make_folder(dir, 2, 30 * kGiB, kT0, {.awaiting = true});
  auto bare = make_folder(dir, 3, 3 * kGiB, kT0 + 1000, {.index = false});
  // Without the 30 GiB folder that awaits its moments the count is 1 + 3 = 4 GiB, and dropping the
  // bare folder leaves 1.
  EXPECT_EQ(trim_for_budget(dir / "recordings", 2 * kGiB), std::vector<fs::path>{bare});
  EXPECT_TRUE(fs::exists(awaiting / "seg-1.mp4"));
  EXPECT_FALSE(fs::exists(bare / "seg-1.mp4"));
  // Emptying a folder that had no index must not create one.
  EXPECT_FALSE(fs::exists(bare / "segments.json"));
}

// A folder whose index is there but cannot be read counts towards the total and keeps its
// footage, even as the oldest: what its record said of it is not known until it is rebuilt.
TEST(Budget, AFolderWhoseIndexCannotBeReadCountsButKeepsItsFootage) {
  test::TempDir dir;
  make_folder(dir, 1, 1 * kGiB, kT0 + 3000);
  auto newer = make_folder(dir, 2, 2 * kGiB, kT0 + 2000);
  auto damaged = make_folder(dir, 3, 3 * kGiB, kT0 + 1000, {.damaged = true});
  // With the damaged folder counted the total is 6 GiB, and dropping the 2 GiB folder brings it to
  // 4. Were it not counted, 1 + 2 = 3 would fit and nothing would go.
  EXPECT_EQ(trim_for_budget(dir / "recordings", 4 * kGiB), std::vector<fs::path>{newer});
  EXPECT_TRUE(fs::exists(damaged / "seg-1.mp4"));
}

// Three finished folders of 3 GiB, newest to oldest A, B, C, trimmed twice to a budget that A alone
// exceeds, with another write to C's index between the two trims (and before the first, when asked).
struct TwoTrimsCase {
  const char* name;
  void (*between)(const fs::path& oldest);
  // Marks C as being cut, which keeps it out of both trims.
  bool oldest_cutting = false;
  std::vector<std::int64_t> with_footage;  // games whose segment file is left after both trims
  bool before_first_too = false;           // C's index is also written while C still has footage
};
using test::PrintTo;

class BudgetTwoTrims : public testing::TestWithParam<TwoTrimsCase> {};

// An index write stamps the file with the current time, later than anything based on kT0. An
// emptied C could then pass for the newest folder and cost A its footage at the second trim, since
// A's 3 GiB alone exceed the budget of 2.
TEST_P(BudgetTwoTrims, TheNewestRecordingKeepsItsFootage) {
  const auto& c = GetParam();
  test::TempDir dir;
  make_folder(dir, 1, 3 * kGiB, kT0 + 3000);
  make_folder(dir, 2, 3 * kGiB, kT0 + 2000);
  auto oldest = make_folder(dir, 3, 3 * kGiB, kT0 + 1000, {.cutting = c.oldest_cutting});
  // C still has its footage and now a fresh index file, yet A must keep its place, so the age of a
  // folder cannot be taken from when its index was written.
  if (c.before_first_too) c.between(oldest);
  (void)trim_for_budget(dir / "recordings", 2 * kGiB);
  c.between(oldest);
  (void)trim_for_budget(dir / "recordings", 2 * kGiB);
  std::vector<std::int64_t> left;
  for (std::int64_t game : {1, 2, 3})
    if (fs::exists(dir / "recordings" / std::to_string(game) / "seg-1.mp4")) left.push_back(game);
  EXPECT_EQ(left, c.with_footage);
  for (std::int64_t game : {1, 2, 3}) {
    auto r = load_recording(dir / "recordings" / std::to_string(game));
    ASSERT_TRUE(r);
    // Disk and index have to agree: a record lists no segments exactly when its segment file is
    // gone.
    EXPECT_EQ(r->segments.empty(), std::find(left.begin(), left.end(), game) == left.end()) << game;
  }
}

// The number lists name the games that keep footage. In the last case C is being cut, so only B
// can go and both A and C remain.
INSTANTIATE_TEST_SUITE_P(
    Budget, BudgetTwoTrims,
    testing::Values(TwoTrimsCase{"only the first trims own index writes", [](const fs::path&) {}, false, {1}},
                    TwoTrimsCase{"a clip of the oldest marked sent",
                                 [](const fs::path& g) {
                                   EXPECT_TRUE(clips::mark_clip_sent(g, "BR1", "srv-1", "3-1"));
                                 },
                                 false, {1}},
                    TwoTrimsCase{"a clip of the oldest marked sent before each trim",
                                 [](const fs::path& g) {
                                   EXPECT_TRUE(clips::mark_clip_sent(g, "BR1", "srv-1", "3-1"));
                                 },
                                 false, {1}, true},
                    TwoTrimsCase{"a part of the oldest uploaded",
                                 [](const fs::path& g) {
                                   auto r = load_recording(g).value();
                                   r.uploaded_parts.push_back(0);
                                   EXPECT_TRUE(save_recording(r, g));
                                 },
                                 false, {1}},
                    TwoTrimsCase{"a cutting recording is never trimmed", [](const fs::path&) {}, true, {1, 3}}),
    test::NameOfCase{});

TEST(Budget, FoldersToTrimKeepsTheNewest) {
  std::vector<BudgetCandidate> one{{"/r/1", 25 * kGiB, 5}};
  EXPECT_TRUE(folders_to_trim(one, 2 * kGiB, 1).empty());
  // The total of 6 must come down to 3. /r/c is the newest and stays; of the two with equal times
  // /r/b goes first, leaving 4, then /r/a, leaving 2.
  std::vector<BudgetCandidate> tie{{"/r/a", 2, 5}, {"/r/b", 2, 5}, {"/r/c", 2, 9}};
  EXPECT_EQ(folders_to_trim(tie, 3, 1), (std::vector<BudgetCandidate>{{"/r/b", 2, 5}, {"/r/a", 2, 5}}));
  // A newer folder without footage does not take the kept place.
  std::vector<BudgetCandidate> emptied{{"/r/new", 1, 9, false}, {"/r/old", 5, 5}};
  // /r/old is the newest folder that has footage, so it stays even though its 5 bytes alone exceed
  // the budget of 2.
  EXPECT_EQ(folders_to_trim(emptied, 2, 1), (std::vector<BudgetCandidate>{{"/r/new", 1, 9, false}}));
  // The setting is in GiB and is held between 2 and 20.
  EXPECT_EQ(budget_bytes(0), 2 * kGiB);
  EXPECT_EQ(budget_bytes(8), 8 * kGiB);
  EXPECT_EQ(budget_bytes(99), 20 * kGiB);
}

TEST(Budget, InGameTrimKeepsFootageAroundMoments) {
  const std::int64_t m = kT0;
  const std::int64_t now = m + 200'000;
  std::vector<Segment> segs{{"a", m - 60'000, m - 40'000},
                            {"b", m - 40'000, m - 20'000},
                            {"c", m + 20'000, m + 40'000},
                            {"d", now - 80'000, now - 60'000}};
  // The result holds positions in `segs`. Segment b ends 20 s before the moment and is kept, while
  // a, ending 40 s before, and c, starting 20 s after, lie outside the window. Segment d ended
  // only 60 s ago and is too recent to drop, with or without a moment.
  EXPECT_EQ(segments_to_trim(segs, now, kTrimMinAgeMs, {m}, kTrimBeforeMomentMs, kTrimAfterMomentMs),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(segments_to_trim(segs, now, kTrimMinAgeMs, {}, kTrimBeforeMomentMs, kTrimAfterMomentMs),
            (std::vector<std::size_t>{0, 1, 2}));
  // Times near the limits cannot wrap the windows.
  std::vector<Segment> edge{{"e", INT64_MIN, INT64_MIN + 1}};
  // The segment starts at the moment itself, so it must stay. Plain arithmetic such as INT64_MIN -
  // INT64_MAX would overflow, which is undefined for signed integers.
  EXPECT_EQ(segments_to_trim(edge, INT64_MAX, INT64_MAX, {INT64_MIN}, INT64_MAX, 1), std::vector<std::size_t>{});
}

// The id is the same for every clip made here, so tests tell them apart by their marks or path.
recordings::Clip clip(bool uploaded, bool deleted, std::string path = "/c/none.mp4") {
  recordings::Clip c;
  c.id = "1-1";
  c.path = std::move(path);
  c.uploaded = uploaded;
  c.deleted = deleted;
  return c;
}

// Both folders are confirmed; what differs is one clip that is neither uploaded nor deleted and so
// still needs its footage.
TEST(Budget, SentFootageDropsOnlyWhenNothingNeedsIt) {
  test::TempDir dir;
  auto done = make_folder(dir, 1, 10, kT0, {.confirmed = true});
  auto waiting_clip = make_folder(dir, 2, 10, kT0, {.confirmed = true});
  auto r2 = *load_recording(waiting_clip);
  r2.clips = {clip(true, false), clip(false, false)};
  ASSERT_TRUE(save_recording(r2, waiting_clip));
  auto r1 = *load_recording(done);
  r1.clips = {clip(true, false), clip(false, true)};
  ASSERT_TRUE(save_recording(r1, done));

  EXPECT_EQ(drop_sent_footage(dir / "recordings"), 1u);
  auto after = load_recording(done);
  EXPECT_TRUE(after->segments.empty());
  // The segment list moves to `cut_from` rather than being lost, so the record still tells what
  // its clips were cut from.
  EXPECT_EQ(after->cut_from, r1.segments);
  EXPECT_FALSE(fs::exists(done / "seg-1.mp4"));
  EXPECT_TRUE(fs::exists(waiting_clip / "seg-1.mp4"));
  EXPECT_EQ(drop_sent_footage(dir / "recordings"), 0u);
}

TEST(Budget, ClipExpiry) {
  test::TempDir dir;
  constexpr std::int64_t kDay = 86'400'000;
  auto young = dir.write("young.mp4", "x");
  auto old = dir.write("old.mp4", "x");
  TempDir::written_at(young, kT0 - 60'000);
  TempDir::written_at(old, kT0 - 8 * kDay);
  // A sent clip whose file is gone counts as expired whatever its age.
  EXPECT_TRUE(clip_expired(clip(true, false, (dir / "gone.mp4").string()), kT0, 7 * kDay, false));
  // A clip that was not uploaded is kept, even at 8 days against a limit of 7 and with the last
  // argument set.
  EXPECT_FALSE(clip_expired(clip(false, false, old.string()), kT0, 7 * kDay, true));
  EXPECT_FALSE(clip_expired(clip(true, false, young.string()), kT0, 7 * kDay, false));
  // The last argument overrides the age limit for a sent clip: the same one-minute-old file was
  // kept just above.
  EXPECT_TRUE(clip_expired(clip(true, false, young.string()), kT0, 7 * kDay, true));
  EXPECT_TRUE(clip_expired(clip(true, false, old.string()), kT0, 7 * kDay, false));
  // Here the clock reads a day before the file's write time, and the negative age must not count
  // as expired.
  EXPECT_FALSE(clip_expired(clip(true, false, old.string()), kT0 - 9 * kDay, 7 * kDay, false));  // file "from the future"
}

}  // namespace
}  // namespace tvl::recordings
