#pragma once
// The game's own statistics log of its newest game ("Logs/GameLogs/<game>/..._netstats.csv"
// under the install folder): its average frame time samples and their mean over a window, for
// the live-game task's cost probe. Reads only.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tvl::recordings {

namespace fs = std::filesystem;

struct StatsSample {
  double time = 0;   // the file's third column
  double value = 0;  // "game.frametime_average"
  bool operator==(const StatsSample&) const = default;
};

std::optional<fs::path> find_stats_log(const fs::path& install_dir);
std::vector<StatsSample> read_stats_log(std::string_view text);
// The mean value of the samples with from <= time <= to; none when there is none.
std::optional<double> fps_in_window(const std::vector<StatsSample>& samples, double from, double to);

}  // namespace tvl::recordings
