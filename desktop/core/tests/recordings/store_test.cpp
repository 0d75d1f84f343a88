/*
 * Checks how a game's index file, segments.json, is saved, loaded, cached and listed. A save
 * writes the whole text to segments.json.tmp and then renames it over the index, so a failure
 * leaves the old index in place. Several tests force such a failure by putting a folder where one
 * of the two files belongs. The last part runs the callers that carry on after a failed save and
 * checks that each logs the loss once.
 */
#include "recordings/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clips/cutting.hpp"
#include "files/atomic.hpp"
#include "support/recording_rig.hpp"
#include "log/log.hpp"
#include "recordings/budget.hpp"
#include "recordings/footage.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;

// Without a start time the recording has no segments, and so nothing to take a start from. The
// segment's path need not exist, since saving and loading only handle it as text.
GameRecording starting_at(std::int64_t game_id, std::optional<std::int64_t> start_ms) {
  GameRecording r = new_recording(game_id);
  if (start_ms) r.segments = {{"/r/seg-1.mp4", *start_ms, *start_ms + 1000}};
  return r;
}

fs::path game_dir(const test::TempDir& dir, std::int64_t id) {
  auto p = dir / std::to_string(id);
  fs::create_directories(p);
  return p;
}

TEST(RecordingStore, LoadGivesNoneForMissingOrBrokenIndexes) {
  test::TempDir dir;
  fs::create_directories(dir / "empty-folder");
  dir.write("empty-file/segments.json", "");
  // A complete, valid index followed by one more character is refused as a whole.
  dir.write("trailing/segments.json", *recording_text(new_recording(1)) + "x");
  for (auto name : {"empty-folder", "missing-folder", "empty-file", "trailing"})
    EXPECT_FALSE(load_recording(dir / name)) << name;
}

TEST(RecordingStore, SaveReplacesTheIndexAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  // The leftover is much longer than the new index, so a save that wrote over it without cutting
  // it short would leave a tail of x behind.
  dir.write("7/segments.json.tmp", std::string(10000, 'x'));  // left by an earlier failure
  dir.write("7/segments.json", "old");
  GameRecording r = starting_at(7, 1000);
  ASSERT_TRUE(save_recording(r, game));
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), *recording_text(r));
  EXPECT_FALSE(fs::exists(game / "segments.json.tmp"));
  EXPECT_EQ(load_recording(game), r);
}

// Under a data folder whose name is not text, a game's index is saved and read back naming the
// same files.
TEST(RecordingStore, AnIndexUnderAFolderWhoseNameIsNotTextIsSavedAndReadBack) {
  test::TempDir dir;
  // These bytes are not valid UTF-8, so the paths below this folder cannot go into the JSON text
  // unchanged.
  const auto data = dir / "dados-\xe7\xe3o";  // Latin-1, as an older system names it
  const auto game = data / "recordings" / "7";
  fs::create_directories(game);
  GameRecording r = new_recording(7);
  r.segments = {{(game / "seg-1.mp4").string(), 1000, 2000}};
  // The same odd folder is named by a segment, a cut_from entry and a clip, so each of these paths
  // has to survive the round trip.
  r.cut_from = r.segments;
  r.clips = {Clip{}};
  r.clips[0].id = "7-10";
  r.clips[0].path = (data / "clips" / "7-10.mp4").string();
  ASSERT_TRUE(save_recording(r, game));
  EXPECT_EQ(load_recording(game), r);
  auto read = read_index(game);
  // The record is wrapped twice, and both layers must hold a value before it can be reached.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, r);
}

// An index is read from its file once and again only when the file changed: a save of the program
// or another writer's new file.
TEST(RecordingStore, AnUnchangedIndexIsNotReadAgain) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  GameRecording r = starting_at(7, 1000);
  ASSERT_TRUE(save_recording(r, game));
  // The counter runs on across tests in the same process, so only the difference from here says
  // anything.
  const auto before = index_reads();
  auto reads = [&] { return index_reads() - before; };
  EXPECT_EQ(load_recording(game), r);
  // Saving does not spare the first load its read: the file is read once after the save and the
  // result is kept from then on.
  EXPECT_EQ(reads(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(load_recording(game), r);
  // Listing the recordings uses the same kept copy as load_recording, so it adds no read.
  EXPECT_EQ(saved_recordings(dir.path()).size(), 1u);
  EXPECT_EQ(reads(), 1u);
  r.segments.push_back({"/r/seg-2.mp4", 2000, 3000});
  ASSERT_TRUE(save_recording(r, game));
  EXPECT_EQ(load_recording(game), r);
  EXPECT_EQ(reads(), 2u);
  GameRecording other = starting_at(7, 5000);
  // The index is replaced without save_recording, which shows that a change is noticed from the
  // file itself and not from the program's own saves.
  ASSERT_TRUE(files::replace(game / "segments.json", game / "elsewhere.tmp", *recording_text(other)));
  EXPECT_EQ(load_recording(game), other);
  EXPECT_EQ(reads(), 3u);
  fs::remove(game / "segments.json");
  // A kept copy must not outlive its file: once the index is gone, loading gives nothing.
  EXPECT_FALSE(load_recording(game));
}

TEST(RecordingStore, SaveIntoMissingFolderFailsAndCreatesNothing) {
  test::TempDir dir;
  auto saved = save_recording(new_recording(7), dir / "7");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreError::Kind::Io);
  EXPECT_FALSE(store_error_display(saved.error()).empty());
  // The save does not create the game's folder, so a late save cannot bring back a folder that has
  // been removed.
  EXPECT_FALSE(fs::exists(dir / "7"));
}

TEST(RecordingStore, FailedRenameKeepsTheOldIndexAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  dir.write("7/segments.json/keep", "x");  // a folder in the index's place: the rename fails
  GameRecording r = starting_at(7, 1000);
  auto saved = save_recording(r, game);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreError::Kind::Io);
  // The file inside shows that the folder in the way was not deleted to make room for the new
  // index.
  EXPECT_EQ(test::TempDir::read(game / "segments.json/keep"), "x");
  EXPECT_FALSE(fs::exists(game / "segments.json.tmp"));
}

TEST(RecordingStore, RecordThatCannotBeWrittenTouchesNoFile) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  dir.write("7/segments.json", "old");
  GameRecording r = starting_at(7, 1000);
  // The byte 0xff never occurs in UTF-8, and this path lies outside the game's folder. The text of
  // the index cannot be made, so the save fails before it opens a file.
  r.segments[0].path = "/r/\xff.mp4";
  auto saved = save_recording(r, game);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreError::Kind::InvalidPath);
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), "old");
  EXPECT_FALSE(fs::exists(game / "segments.json.tmp"));
}

TEST(RecordingStore, SavedRecordingsNewestFirstSkippingWhatDoesNotLoad) {
  test::TempDir dir;
  ASSERT_TRUE(save_recording(starting_at(1, 3000), game_dir(dir, 1)));
  ASSERT_TRUE(save_recording(starting_at(2, 1000), game_dir(dir, 2)));
  ASSERT_TRUE(save_recording(starting_at(3, std::nullopt), game_dir(dir, 3)));
  ASSERT_TRUE(save_recording(starting_at(4, 3000), game_dir(dir, 4)));
  ASSERT_TRUE(save_recording(starting_at(5, -5), game_dir(dir, 5)));
  dir.write("6/segments.json", "{");
  fs::create_directories(dir / "7");
  dir.write("notes.txt", "not a folder");

  // Equal starts keep the order in which the folder lists them.
  std::vector<std::int64_t> tied;
  // The order of a directory listing is unspecified, so the expected order of the tie is taken
  // from the folder itself.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (auto name = e.path().filename().string(); name == "1" || name == "4") tied.push_back(std::stoll(name));

  auto saved = saved_recordings(dir.path());
  std::vector<std::int64_t> ids;
  for (const auto& s : saved) {
    ids.push_back(s.recording.game_id);
    EXPECT_EQ(s.dir, dir / std::to_string(s.recording.game_id));
  }
  // The broken index, the folder without one and the plain file are left out. A recording without
  // a start ranks as if it started at 0, which puts 3 after the 1000 of 2 and before the -5 of 5.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{tied[0], tied[1], 2, 3, 5}));
}

TEST(RecordingStore, SavedRecordingsOfMissingFolderIsEmpty) {
  test::TempDir dir;
  EXPECT_TRUE(saved_recordings(dir / "recordings").empty());
}

TEST(RecordingStore, TakeServerDeletesEmptiesTheListOnDisk) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  GameRecording r = new_recording(7);
  r.server_deletes = {"s1", "s2"};
  ASSERT_TRUE(save_recording(r, game));
  // The ids are handed over and removed from disk in one call, so a second call would not return
  // them again.
  EXPECT_EQ(take_server_deletes(game), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(load_recording(game), new_recording(7));
}

TEST(RecordingStore, TakeServerDeletesThatCannotSaveKeepsTheIdsOnDisk) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  GameRecording r = new_recording(7);
  r.server_deletes = {"s1"};
  ASSERT_TRUE(save_recording(r, game));
  dir.write("7/segments.json.tmp/keep", "x");  // a folder in the temporary file's place
  // The ids are given out only once the emptied list is saved. Here the save fails, so the caller
  // gets none and they are still there for the next attempt.
  EXPECT_FALSE(take_server_deletes(game));
  EXPECT_EQ(load_recording(game), r);
}

TEST(RecordingStore, TakeServerDeletesRewritesEvenWhenNothingIsTaken) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  auto text = *recording_text(new_recording(7));
  // Position 1 is just behind the opening brace, which keeps the text valid JSON that still loads.
  text.insert(1, R"("dropped": 1,)");  // an unknown key disappears only when the file is rewritten
  dir.write("7/segments.json", text);
  // An empty list means success with nothing to take, which differs from the missing value
  // returned on failure.
  EXPECT_EQ(take_server_deletes(game), std::vector<std::string>{});
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), *recording_text(new_recording(7)));
}

TEST(RecordingStore, TakeServerDeletesOfUnreadableRecordWritesNothing) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  // This is valid JSON but not a complete record, so it does not load. The file keeps its ids
  // because nothing is written back.
  dir.write("7/segments.json", R"({"serverDeletes": ["s1"]})");
  EXPECT_FALSE(take_server_deletes(game));
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), R"({"serverDeletes": ["s1"]})");
  EXPECT_FALSE(fs::exists(game / "segments.json.tmp"));
}

// The writers that go on when their save fails: each failure is logged once with its kind.
struct SaveFailureCase {
  const char* name;  // the change named in the log
  // Runs before the one save that succeeds, to bring the record into the state that the change
  // needs.
  void (*prepare)(GameRecording& r, const fs::path& recordings_dir);
  // Runs once saving is blocked, and calls the code that should log the failure. Both members are
  // plain function pointers, so the lambdas in the table cannot capture anything.
  void (*act)(const fs::path& recordings_dir, const fs::path& game);
};
using test::PrintTo;

class UnsavedIndexChange : public testing::TestWithParam<SaveFailureCase> {};

TEST_P(UnsavedIndexChange, IsLoggedOnceWithTheKindOfError) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto recordings_dir = dir / "recordings";
  auto game = recordings_dir / "77";
  fs::create_directories(game);
  dir.write("recordings/77/seg-1.mp4", "footage");
  auto r = test::synced_recording(game);
  // The span gives the live clip case something to cut; the other cases do not depend on it.
  r.spans = {test::span_at(10, 20)};
  c.prepare(r, recordings_dir);
  ASSERT_TRUE(save_recording(r, game));
  // This has to follow the save above. It blocks only the temporary file, so the index itself can
  // still be read by the code under test.
  fs::create_directories(game / "segments.json.tmp");  // no save of this index can succeed now
  // Capturing starts after the preparation, so only messages from the tested change are counted.
  log::Capture logs;
  c.act(recordings_dir, game);
  auto failed = logs.named("recording index not saved");
  ASSERT_EQ(failed.size(), 1u) << logs.text();
  EXPECT_EQ(failed[0].field("game_id"), "77");
  EXPECT_EQ(failed[0].field("change"), c.name);
  EXPECT_EQ(failed[0].field("error"), "is a directory");
}

// Marks the game as ended and no longer waiting for moments, the state from which the footage
// cases and the merge case start.
void finished(GameRecording& r, const fs::path&) {
  r.awaiting_moments = false;
  r.ended_ms = 1'200'000;
}

INSTANTIATE_TEST_SUITE_P(
    RecordingStore, UnsavedIndexChange,
    testing::Values(
        SaveFailureCase{"footage trimmed for the disk budget",
                        [](GameRecording& r, const fs::path& recordings) {
                          finished(r, recordings);
                          // A newer recording keeps its footage; this one goes.
                          auto newer = r;
                          // The copy is made after finished(), so both recordings qualify for
                          // trimming. The end times, 2,000,000 against 1,200,000, decide which one
                          // is the newer.
                          newer.game_id = 78;
                          newer.ended_ms = 2'000'000;
                          newer.segments = {{(recordings / "78" / "seg-1.mp4").string(), 1'800'000, 2'000'000}};
                          fs::create_directories(recordings / "78");
                          std::FILE* f = std::fopen(newer.segments[0].path.c_str(), "wb");
                          std::fputs("footage", f);
                          // Closing writes the buffered text out, so the file has its size before
                          // the budget is worked out.
                          std::fclose(f);
                          EXPECT_TRUE(save_recording(newer, recordings / "78"));
                        },
                        [](const fs::path& recordings, const fs::path&) { (void)trim_for_budget(recordings, 1); }},
        SaveFailureCase{"footage the site holds dropped",
                        [](GameRecording& r, const fs::path& d) {
                          finished(r, d);
                          // With the footage confirmed, its removal is allowed, and the run gets
                          // as far as the save that fails.
                          r.footage_confirmed = true;
                        },
                        [](const fs::path& recordings, const fs::path&) { (void)drop_sent_footage(recordings); }},
        SaveFailureCase{"footage outside the recordings folder dropped",
                        [](GameRecording& r, const fs::path&) { r.segments.push_back({"/elsewhere/seg-2.mp4", 1, 2}); },
                        [](const fs::path& recordings, const fs::path& game) {
                          (void)drop_foreign_segments(game, recordings);
                        }},
        SaveFailureCase{"cutting pass merged", finished,
                        [](const fs::path&, const fs::path& game) {
                          // Loading still works, as only the temporary file's place is taken;
                          // without a record, value() would throw.
                          auto copy = load_recording(game).value();
                          clips::merge_saved_recording(copy, game);
                        }},
        SaveFailureCase{"live clip added", [](GameRecording&, const fs::path&) {},
                        [](const fs::path& recordings, const fs::path& game) {
                          // The fake cutter stands in for real cutting, since the segment file
                          // holds only a word of text.
                          test::FakeCutter cut;
                          (void)clips::cut_live_clips(game, recordings.parent_path() / "clips", cut.cutter(), {});
                        }},
        SaveFailureCase{"requested clips added", [](GameRecording&, const fs::path&) {},
                        [](const fs::path& recordings, const fs::path&) {
                          // The game is found through the request, which names game 77 and the
                          // times 10 to 20, not through a folder passed in.
                          test::FakeCutter cut;
                          (void)clips::requested_clips_job(recordings, recordings.parent_path() / "clips",
                                                           {{"r1", "BR1", 77, 10, 20, ""}}, cut.cutter(), {});
                        }}),
    test::NameOfCase{});

}  // namespace
}  // namespace tvl::recordings
