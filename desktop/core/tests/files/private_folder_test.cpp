// The private runtime folder: the session's runtime folder when there is one, else a folder of
// the member's own; a squatted or open folder is refused, never used.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "files/private_folder.hpp"
#include "shell/single_instance.hpp"
#include "support/case_name.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;

std::string own_name() { return "ai.quellfor.desktop-" + std::to_string(::geteuid()); }

void expect_private(const fs::path& folder) {
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateFolder, TheRuntimeFolderIsUsedWhenSet) {
  test::TempDir dir;
  auto folder = files::private_runtime_folder({(dir / "run").string(), dir / "tmp", (dir / "home").string()});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "run" / "ai.quellfor.desktop");
  expect_private(*folder);
  fs::create_directories(dir / "tmp");
  auto without = files::private_runtime_folder({std::nullopt, dir / "tmp", (dir / "home").string()});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(*without, dir / "tmp" / own_name());
  expect_private(*without);
}

struct SquatCase {
  const char* name;
  std::function<void(const fs::path& at)> squat;  // what another user left at the temporary name
  bool needs_root;
};

class PrivateFolderSquatted : public testing::TestWithParam<SquatCase> {};

// The plain name in <dir>/tmp, squatted as the case says.
fs::path squat_temp(const test::TempDir& dir, const SquatCase& c) {
  fs::create_directories(dir / "tmp");
  auto squatted = dir / "tmp" / own_name();
  c.squat(squatted);
  return squatted;
}

TEST_P(PrivateFolderSquatted, IsRefusedAndTheMembersOwnIsUsed) {
  if (GetParam().needs_root) TVL_SKIP_UNLESS_ROOT();
  test::TempDir dir;
  squat_temp(dir, GetParam());
  auto folder = files::private_runtime_folder({std::nullopt, dir / "tmp", (dir / "home").string()});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "home" / ".cache" / own_name());
  expect_private(*folder);
}

// Without a home the temporary folder is all there is: another private folder of the member's
// own is made there, and a later start finds the same one.
TEST_P(PrivateFolderSquatted, WithoutAHomeAnotherFolderOfTheMembersOwnIsUsed) {
  if (GetParam().needs_root) TVL_SKIP_UNLESS_ROOT();
  test::TempDir dir;
  const auto squatted = squat_temp(dir, GetParam());
  auto folder = files::private_runtime_folder({std::nullopt, dir / "tmp", std::nullopt});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_NE(*folder, squatted);
  EXPECT_EQ(folder->parent_path(), dir / "tmp");
  expect_private(*folder);
  EXPECT_EQ(files::private_runtime_folder({std::nullopt, dir / "tmp", std::nullopt}), folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrivateFolderSquatted,
    testing::Values(SquatCase{"another_users_folder",
                              [](const fs::path& at) {
                                ::mkdir(at.c_str(), 0700);
                                ASSERT_EQ(::chown(at.c_str(), test::kOtherUser, test::kOtherGroup), 0);
                              },
                              true},
                    SquatCase{"open_to_all",
                              [](const fs::path& at) {
                                ::mkdir(at.c_str(), 0700);
                                ::chmod(at.c_str(), 0777);
                              },
                              false},
                    SquatCase{"a_link", [](const fs::path& at) {
                                fs::create_directories(at.parent_path() / "elsewhere");
                                ::chmod((at.parent_path() / "elsewhere").c_str(), 0700);
                                fs::create_directory_symlink(at.parent_path() / "elsewhere", at);
                              }, false},
                    SquatCase{"a_file", [](const fs::path& at) { ::close(::creat(at.c_str(), 0600)); }, false}),
    tvl::test::NameOfCase{});

TEST(PrivateFolder, NoUsableFolderIsAnError) {
  test::TempDir dir;
  // No temporary folder to make one in, and no home.
  auto folder = files::private_runtime_folder({std::nullopt, dir / "missing", std::nullopt});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("No such file or directory"), std::string::npos) << folder.error();
}

// A session runtime folder too deep for the guard's socket: the next place is used, the deep one is
// left as it was, and the guard can be claimed there.
TEST(PrivateFolder, ARuntimeFolderTooLongForTheSocketIsPassedOver) {
  test::TempDir dir;
  auto limit = shell::single_instance_folder_limit();
  fs::create_directories(dir / "tmp");
  auto deep = dir / "run";
  auto with_ours = [&] { return (deep / "ai.quellfor.desktop").native().size(); };
  while (with_ours() <= limit) deep /= "sessions";
  auto folder = files::private_runtime_folder({deep.string(), dir / "tmp", (dir / "home").string(), limit});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "tmp" / own_name());
  EXPECT_FALSE(fs::exists(dir / "run"));
  expect_private(*folder);
  auto claimed = shell::SingleInstance::claim(shell::single_instance_socket(*folder), {}, "/");
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*claimed));
}

// When no place fits, the error says the path is too long, not that a copy is running.
TEST(PrivateFolder, NoPlaceShortEnoughNamesTheLength) {
  test::TempDir dir;
  auto deep = dir / "tmp";
  while (deep.native().size() <= shell::single_instance_folder_limit()) deep /= "deeper";
  fs::create_directories(deep);
  auto folder = files::private_runtime_folder({std::nullopt, deep, std::nullopt, shell::single_instance_folder_limit()});
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("path too long"), std::string::npos) << folder.error();
  EXPECT_FALSE(fs::exists(deep / own_name()));
}

}  // namespace
}  // namespace tvl
