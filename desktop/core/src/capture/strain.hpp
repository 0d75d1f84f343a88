#pragma once
// The small statistics the live-game task steps a profile down by: the median cost of cost
// probes, the window of recorder counters over the last `kStrainWindowMs`, and the game's frame rate of
// the last minute.
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tvl::capture {

// Median of (during - before) / during over the pairs whose two values are above 0; none with
// fewer than 3 such pairs.
std::optional<double> cost_median(const std::vector<std::pair<double, double>>& pairs);

struct StrainSample {
  std::int64_t time_ms = 0;  // Unix ms
  std::uint64_t frames_taken = 0;
  std::uint64_t slots = 0;
  bool operator==(const StrainSample&) const = default;
};

inline constexpr std::int64_t kStrainWindowMs = 120'000;

// Samples in time order covering at most the last `kStrainWindowMs`.
struct StrainWindow {
  std::deque<StrainSample> samples;
};

// Adds a sample; counters smaller than the newest sample's (a new recorder) empty the window first.
void push_sample(StrainWindow& window, std::int64_t time_ms, std::uint64_t frames_taken, std::uint64_t slots);

struct RecentRate {
  bool valid = false;
  std::optional<double> rate;
  bool operator==(const RecentRate&) const = default;
};
// Frames per second from (time, frame seconds) samples of the last minute before the newest one;
// valid with at least 4 samples, a positive sum and a newest sample at most 20 s old.
RecentRate recent_rate(const std::vector<std::pair<double, double>>& samples, double now);

}  // namespace tvl::capture
