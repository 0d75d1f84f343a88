/*
 * Checks how frame times are taken from the game's log folder. find_stats_log picks the file,
 * read_stats_log turns its text into samples of game time and frame time, and fps_in_window
 * averages those inside a stretch of game time.
 */
#include "recordings/stats_log.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

TEST(StatsLog, NewestGameFolderByWriteTimeAndItsStatsFile) {
  test::TempDir dir;
  const auto logs = dir / "Logs/GameLogs";
  dir.write("Logs/GameLogs/zz-early/2024-05-01T20-01-00_netstats.csv", "a");
  dir.write("Logs/GameLogs/aa-late/r3dlog.txt", "b");
  dir.write("Logs/GameLogs/aa-late/2024-05-01T20-45-00_netstats.csv", "c");
  dir.write("Logs/GameLogs/notes.txt", "not a folder");
  const auto now = std::filesystem::file_time_type::clock::now();
  // The times are set after the files are written, because creating a file changes its folder's
  // time. By name zz-early would come last, so only the write time can select aa-late.
  std::filesystem::last_write_time(logs / "zz-early", now - std::chrono::minutes(44));
  std::filesystem::last_write_time(logs / "aa-late", now);
  EXPECT_EQ(find_stats_log(dir.path()), logs / "aa-late/2024-05-01T20-45-00_netstats.csv");

  dir.write("Logs/GameLogs/newest/netstats.csv", "12 characters, no underscore");
  std::filesystem::last_write_time(logs / "newest", now + std::chrono::minutes(1));
  // Only the newest folder is searched: without a matching file there, the result is empty rather
  // than the older folder's file.
  EXPECT_EQ(find_stats_log(dir.path()), std::nullopt);
  EXPECT_EQ(find_stats_log(dir / "missing"), std::nullopt);
}

TEST(StatsLog, SamplesFromTheFrameTimeColumn) {
  // Header names are trimmed and so is the carriage return. Rows with a zero frame time, a
  // negative or unreadable game time, or too few columns are dropped, which leaves two of six.
  auto samples = read_stats_log(
      "time, fps ,gametime , game.frametime_average\n1,2,35.5,16.7\n1,2,35.5,0\n1,2,-1,16.7\n1,2,abc,16.7\n"
      "1,2,36.5,17.5\r\n9\n");
  EXPECT_EQ(samples, (std::vector<StatsSample>{{35.5, 16.7}, {36.5, 17.5}}));
  EXPECT_TRUE(read_stats_log("").empty());
  EXPECT_TRUE(read_stats_log("a,b,c,game.frametime_average").empty());
  // Without the frame-time column no other column is read as the frame time.
  EXPECT_TRUE(read_stats_log("x,y,t\n16,0,3\n").empty());
  EXPECT_TRUE(read_stats_log("fps,x,gametime,game.frametime\n16,0,3,0.016\n").empty());
}

TEST(StatsLog, MeanOverAWindow) {
  std::vector<StatsSample> s{{10, 16}, {11, 17}, {12, 18}};
  // Both ends of the window count: (16 + 17 + 18) / 3 is 17. A window without samples gives no
  // value instead of zero.
  EXPECT_EQ(fps_in_window(s, 10, 12), 17.0);
  EXPECT_EQ(fps_in_window(s, 10.5, 11), 17.0);
  EXPECT_EQ(fps_in_window(s, 13, 20), std::nullopt);
}

}  // namespace
}  // namespace tvl::recordings
