/*
 * Finds the statistics file in the most recently modified game log folder, turns its text into
 * time and value samples, and averages those inside a time window. The three steps share no state:
 * the caller reads the file found and passes its text on. Missing folders, unknown headers and
 * malformed rows give an empty result or are skipped, never an error.
 */
#include "recordings/stats_log.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "text/utf8.hpp"

namespace tvl::recordings {

namespace {

constexpr std::string_view kSuffix = "_netstats.csv";
constexpr std::size_t kMinNameChars = 13;
constexpr std::size_t kTimeColumn = 2;

// Always gives at least one piece, and keeps empty ones so that column positions hold. The pieces
// are views into `s`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The whole trimmed field must be a number: "16.7" is read, "16.7ms" and an empty field give none.
std::optional<double> number(std::string_view s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts once.
// This holds only for valid UTF-8, which the caller checks first.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::optional<fs::path> find_stats_log(const fs::path& install_dir) {
  const auto logs = install_dir / "Logs" / "GameLogs";
  std::error_code ec;
  fs::directory_iterator it(logs, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // An entry that cannot be examined is passed over, so one bad folder does not end the search.
    if (!it->is_directory(e) || e) continue;
    auto t = it->last_write_time(e);
    if (e) continue;
    if (!newest || t >= newest_time) {  // on equal times the later listed wins
      newest = it->path();
      newest_time = t;
    }
  }
  if (!newest) return std::nullopt;
  fs::directory_iterator files(*newest, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; files != end; files.increment(ec)) {
    if (ec) break;
    const auto name = files->path().filename().string();
    if (text::is_valid_utf8(name) && chars(name) >= kMinNameChars && name.ends_with(kSuffix)) return files->path();
  }
  return std::nullopt;
}

std::vector<StatsSample> read_stats_log(std::string_view text) {
  std::vector<StatsSample> out;
  if (text.empty()) return out;
  auto lines = split(text, '\n');
  // Without the frame-time column there is nothing to read: no other column stands in for it.
  std::optional<std::size_t> found;
  auto header = split(lines[0], ',');
  for (std::size_t i = 0; i < header.size() && !found; ++i)
    if (text::trim(header[i]) == "game.frametime_average") found = i;
  if (!found) return out;
  const std::size_t value_col = *found;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = split(line, ',');
    // The value column's place comes from the header, so a short row, such as the empty one after
    // a final newline, must be dropped before indexing.
    if (fields.size() <= value_col) continue;
    auto value = number(fields[value_col]);
    if (!value || fields.size() <= kTimeColumn) continue;
    auto time = number(fields[kTimeColumn]);
    if (!time) continue;
    // Both comparisons are also false for NaN, which keeps it out of the mean.
    if (*value > 0 && *time >= 0) out.push_back({*time, *value});
  }
  return out;
}

std::optional<double> fps_in_window(const std::vector<StatsSample>& samples, double from, double to) {
  double sum = 0;
  std::size_t n = 0;
  for (const auto& s : samples)
    if (from <= s.time && s.time <= to) {
      sum += s.value;
      ++n;
    }
  if (n == 0) return std::nullopt;
  return sum / static_cast<double>(n);
}

}  // namespace tvl::recordings
