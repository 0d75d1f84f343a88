/*
 * Starts the real program as a child process and judges it from outside, by its exit code, output,
 * folders and log. `isolated_env` points the child's folders into a temporary one, so a run starts
 * with nothing there and leaves the user's own data alone. The update tests expect an early end
 * with code 2, and the start test runs the program twice over the same folder. The tray flag is
 * checked by a direct call, without a process.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "app/entry.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::string> isolated_env(const test::TempDir& dir) {
  return {{"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"HOME", (dir / "home").string()},
          {"TVL_VIEWER", "none"}};
}

TEST(ProcessEntry, ApplyUpdateWithoutPlanEndsWithTwoAndCreatesNothing) {
  test::TempDir dir;
  test::Child child(TVL_APP_BINARY, {"--apply-update"}, isolated_env(dir));
  EXPECT_EQ(child.wait(20s), 2);
  EXPECT_EQ(child.output(), "");
  // The missing folder shows that the program ended before it set up its data.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(ProcessEntry, ApplyUpdateWithAnUnreadablePlanEndsWithTwo) {
  test::TempDir dir;
  test::Child child(TVL_APP_BINARY, {"--apply-update", (dir / "nope.json").string()}, isolated_env(dir));
  EXPECT_EQ(child.wait(20s), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(ProcessEntry, StartCreatesTheDataFolderAndAppendsStartedToTheLog) {
  test::TempDir dir;
  auto data = dir / "data" / "ai.quellfor.desktop";
  auto log_file = data / "logs" / "tovrel-app.log";
  // Both rounds use one folder. The second waits for a count of 2, which a log emptied at each
  // start would never reach.
  for (int start = 1; start <= 2; ++start) {
    test::Child child(TVL_APP_BINARY, {"--hidden"}, isolated_env(dir));
    auto started_lines = [&] {
      auto text = test::TempDir::read(log_file);
      int n = 0;
      // The condition moves `p` to the match, and `++p` then steps past its first character, so
      // the same line is not counted twice.
      for (std::size_t p = 0; (p = text.find("INFO tvl_desktop::app: started version=0.1.45\n", p)) != std::string::npos; ++p)
        ++n;
      return n;
    };
    ASSERT_TRUE(test::eventually([&] { return started_lines() == start; })) << test::TempDir::read(log_file);
    child.signal(SIGTERM);
    // Code 0 shows that SIGTERM was handled as an ordinary stop; a process killed by the signal
    // would not exit with 0.
    EXPECT_EQ(child.wait(20s), 0);
  }
  for (auto sub : {"recordings", "clips", "logs", "art"}) EXPECT_TRUE(std::filesystem::is_directory(data / sub)) << sub;
}

TEST(TrayFlag, MatchesWholeElementsOnly) {
  using V = std::vector<std::string>;
  // A flag counts at any place, the first element included, as the next line shows.
  EXPECT_TRUE(app::has_tray_flag(V{"x", "--minimized"}));
  EXPECT_TRUE(app::has_tray_flag(V{"--hidden"}));
  EXPECT_FALSE(app::has_tray_flag(V{"--minimizedx", "--Hidden", "-hidden"}));
  EXPECT_FALSE(app::has_tray_flag(V{}));
}

}  // namespace
}  // namespace tvl
