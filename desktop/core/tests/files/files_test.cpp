#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "files/atomic.hpp"
#include "files/data_dir.hpp"
#include "support/fake_system.hpp"
#include "support/full_disk.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

TEST(Replace, WritesThroughTheTemporaryNameAndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir / "sync.json";
  ASSERT_TRUE(files::replace(target, files::tmp_path(target), "old"));
  ASSERT_TRUE(files::replace(target, files::tmp_path(target), "new"));
  EXPECT_EQ(test::TempDir::read(target), "new");
  EXPECT_EQ(files::tmp_path(target), dir / "sync.tmp");
  EXPECT_FALSE(std::filesystem::exists(dir / "sync.tmp"));
}

TEST(Replace, AFailureKeepsTheOldFile) {
  test::TempDir dir;
  auto target = dir.write("a.json", "old");
  auto r = files::replace(target, dir / "missing" / "a.tmp", "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot create"), std::string::npos);
  EXPECT_EQ(test::TempDir::read(target), "old");
}

// A save that fails once its temporary file was made (a full disk mid-write, a folder where the
// file should go) removes that temporary and keeps the old file.
TEST(Replace, AFailedSaveLeavesNoTemporary) {
  test::TempDir dir;
  auto full = dir.write("full.json", "old");
  {
    test::FullDisk disk;
    EXPECT_FALSE(files::replace(full, files::tmp_path(full), "new"));
    EXPECT_FALSE(files::save_state(full, files::tmp_path(full), [] { return std::string("new"); }));
  }
  EXPECT_EQ(test::TempDir::read(full), "old");
  EXPECT_FALSE(std::filesystem::exists(files::tmp_path(full)));

  auto folder = dir / "folder.json";
  dir.write("folder.json/inside", "x");
  EXPECT_FALSE(files::replace(folder, files::tmp_path(folder), "new"));
  EXPECT_FALSE(std::filesystem::exists(files::tmp_path(folder)));
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A file or link left at the temporary name is removed and the save goes on; the link's target
// is never written.
TEST(Replace, ALeftoverTemporaryIsRemovedNeverFollowed) {
  test::TempDir dir;
  auto target = dir / "settings.json";
  auto elsewhere = dir.write("elsewhere.txt", "keep");
  std::filesystem::create_symlink(elsewhere, dir / "settings.tmp");
  ASSERT_TRUE(files::replace(target, files::tmp_path(target), "one"));
  EXPECT_EQ(test::TempDir::read(elsewhere), "keep");
  EXPECT_EQ(test::TempDir::read(target), "one");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
  EXPECT_EQ(mode_of(target), 0600u);

  dir.write("settings.tmp", "a crash's leftover");
  ASSERT_TRUE(files::replace(target, files::tmp_path(target), "two"));
  EXPECT_EQ(test::TempDir::read(target), "two");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
}

TEST(DataDir, ResolvesUnderTheLocalDataFolderAndCreatesItsLayout) {
  test::TempDir dir;
  test::FakeSystem system;
  EXPECT_FALSE(files::resolve_data_dir(system.local_data_dir()));
  system.data_dir = dir.path();
  auto data = files::resolve_data_dir(system.local_data_dir());
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, dir / "ai.quellfor.desktop");
  ASSERT_TRUE(files::create_layout(*data));
  EXPECT_EQ(mode_of(*data), 0700u);
  for (auto sub : {"recordings", "clips", "logs", "art"}) {
    EXPECT_TRUE(std::filesystem::is_directory(*data / sub)) << sub;
    EXPECT_EQ(mode_of(*data / sub), 0700u) << sub;
  }
}

// A data folder an earlier version left open to others is closed at once at start, and what is
// in it afterwards, in one pass; links are left alone, and a folder already closed is not walked
// again.
TEST(DataDir, AnOpenDataFolderIsClosedOnceWithItsFoldersAndFiles) {
  test::TempDir dir;
  auto data = dir / "ai.quellfor.desktop";
  auto outside = dir.write("outside.txt", "not ours to change");
  auto settings = dir.write("ai.quellfor.desktop/settings.json", "{}");
  auto segment = dir.write("ai.quellfor.desktop/recordings/game-1/segment-1.mp4", "x");
  std::filesystem::create_symlink(outside, data / "link");
  for (const auto& folder : {data, data / "recordings", data / "recordings/game-1"}) ::chmod(folder.c_str(), 0755);
  for (const auto& file : {settings, segment, outside}) ::chmod(file.c_str(), 0644);

  auto layout = files::create_layout(data);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->contents_open);
  for (const auto& folder : {data, data / "recordings", data / "logs"}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(segment), 0644u) << "closed to others by its folder already; changed later";

  EXPECT_EQ(files::close_contents(data), 7u) << "five folders, two files";
  for (const auto& folder : {data, data / "recordings", data / "recordings/game-1", data / "logs"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(settings), 0600u);
  EXPECT_EQ(mode_of(segment), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u);

  ::chmod(segment.c_str(), 0644);  // written later by a library: inside a closed folder, left as it is
  layout = files::create_layout(data);
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->contents_open);
  EXPECT_EQ(mode_of(segment), 0644u);
}

TEST(DataDir, LayoutFailsWhenAFolderCannotBeMade) {
  test::TempDir dir;
  dir.write("ai.quellfor.desktop", "a file in the way");
  auto r = files::create_layout(dir / "ai.quellfor.desktop");
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tvl
