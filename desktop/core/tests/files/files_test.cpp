#include <gtest/gtest.h>

#include <thread>

#include "files/atomic.hpp"
#include "files/data_dir.hpp"
#include "support/fake_system.hpp"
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

TEST(DataDir, ResolvesUnderTheLocalDataFolderAndCreatesItsLayout) {
  test::TempDir dir;
  test::FakeSystem system;
  EXPECT_FALSE(files::resolve_data_dir(system.local_data_dir()));
  system.data_dir = dir.path();
  auto data = files::resolve_data_dir(system.local_data_dir());
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, dir / "ai.quellfor.desktop");
  ASSERT_TRUE(files::create_layout(*data));
  for (auto sub : {"recordings", "clips", "logs", "art"}) EXPECT_TRUE(std::filesystem::is_directory(*data / sub)) << sub;
}

TEST(DataDir, LayoutFailsWhenAFolderCannotBeMade) {
  test::TempDir dir;
  dir.write("ai.quellfor.desktop", "a file in the way");
  auto r = files::create_layout(dir / "ai.quellfor.desktop");
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tvl
