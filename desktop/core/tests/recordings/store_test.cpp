#include "recordings/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;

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
  dir.write("trailing/segments.json", *recording_text(new_recording(1)) + "x");
  for (auto name : {"empty-folder", "missing-folder", "empty-file", "trailing"})
    EXPECT_FALSE(load_recording(dir / name)) << name;
}

TEST(RecordingStore, SaveReplacesTheIndexAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  dir.write("7/segments.json.tmp", std::string(10000, 'x'));  // left by an earlier failure
  dir.write("7/segments.json", "old");
  GameRecording r = starting_at(7, 1000);
  ASSERT_TRUE(save_recording(r, game));
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), *recording_text(r));
  EXPECT_FALSE(fs::exists(game / "segments.json.tmp"));
  EXPECT_EQ(load_recording(game), r);
}

TEST(RecordingStore, SaveIntoMissingFolderFailsAndCreatesNothing) {
  test::TempDir dir;
  auto saved = save_recording(new_recording(7), dir / "7");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreError::Kind::Io);
  EXPECT_FALSE(store_error_display(saved.error()).empty());
  EXPECT_FALSE(fs::exists(dir / "7"));
}

TEST(RecordingStore, FailedRenameKeepsTheOldIndexAndTheTemporaryFile) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  dir.write("7/segments.json/keep", "x");  // a folder in the index's place: the rename fails
  GameRecording r = starting_at(7, 1000);
  auto saved = save_recording(r, game);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, StoreError::Kind::Io);
  EXPECT_EQ(test::TempDir::read(game / "segments.json/keep"), "x");
  EXPECT_EQ(test::TempDir::read(game / "segments.json.tmp"), *recording_text(r));
}

TEST(RecordingStore, RecordThatCannotBeWrittenTouchesNoFile) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  dir.write("7/segments.json", "old");
  GameRecording r = starting_at(7, 1000);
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
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (auto name = e.path().filename().string(); name == "1" || name == "4") tied.push_back(std::stoll(name));

  auto saved = saved_recordings(dir.path());
  std::vector<std::int64_t> ids;
  for (const auto& s : saved) {
    ids.push_back(s.recording.game_id);
    EXPECT_EQ(s.dir, dir / std::to_string(s.recording.game_id));
  }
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
  EXPECT_FALSE(take_server_deletes(game));
  EXPECT_EQ(load_recording(game), r);
}

TEST(RecordingStore, TakeServerDeletesRewritesEvenWhenNothingIsTaken) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  auto text = *recording_text(new_recording(7));
  text.insert(1, R"("dropped": 1,)");  // an unknown key disappears only when the file is rewritten
  dir.write("7/segments.json", text);
  EXPECT_EQ(take_server_deletes(game), std::vector<std::string>{});
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), *recording_text(new_recording(7)));
}

TEST(RecordingStore, TakeServerDeletesOfUnreadableRecordWritesNothing) {
  test::TempDir dir;
  auto game = game_dir(dir, 7);
  dir.write("7/segments.json", R"({"serverDeletes": ["s1"]})");
  EXPECT_FALSE(take_server_deletes(game));
  EXPECT_EQ(test::TempDir::read(game / "segments.json"), R"({"serverDeletes": ["s1"]})");
  EXPECT_FALSE(fs::exists(game / "segments.json.tmp"));
}

}  // namespace
}  // namespace tvl::recordings
