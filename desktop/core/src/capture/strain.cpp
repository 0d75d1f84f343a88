/*
 * Computes the three figures on recording strain from plain samples: a median cost, a window of
 * counters and a recent frame rate. Only the window keeps state, and it belongs to the caller.
 */
#include "capture/strain.hpp"

#include <algorithm>

namespace tvl::capture {

namespace {

constexpr std::size_t kMinCosts = 3;
// A rate needs a sample this fresh and this many samples in its minute.
constexpr double kRateFreshS = 20;
constexpr double kRateSpanS = 60;
constexpr std::size_t kMinRateSamples = 4;
// Samples stamped slightly after now (the stats log's own rounding) still count.
constexpr double kRateFutureSlackS = 1;

}  // namespace

// Example: 8 before and 10 during give (10 - 8) / 10 = 0.2. With an even number of costs, the mean
// of the middle two is taken.
std::optional<double> cost_median(const std::vector<std::pair<double, double>>& pairs) {
  std::vector<double> costs;
  for (auto [before, during] : pairs)
    if (before > 0 && during > 0) costs.push_back((during - before) / during);
  if (costs.size() < kMinCosts) return std::nullopt;
  std::sort(costs.begin(), costs.end());
  auto n = costs.size();
  if (n % 2 == 1) return costs[n / 2];
  return (costs[n / 2 - 1] + costs[n / 2]) / 2;
}

void push_sample(StrainWindow& window, std::int64_t time_ms, std::uint64_t frames_taken, std::uint64_t slots) {
  auto& s = window.samples;
  // Equal counters are kept, as a stalled recorder adds nothing. The trimming below keeps samples
  // exactly `kStrainWindowMs` old and never removes the one just added.
  if (!s.empty() && (frames_taken < s.back().frames_taken || slots < s.back().slots)) s.clear();
  s.push_back({time_ms, frames_taken, slots});
  while (s.size() > 1 && s.front().time_ms < time_ms - kStrainWindowMs) s.pop_front();
}

RecentRate recent_rate(const std::vector<std::pair<double, double>>& samples, double now) {
  std::optional<double> newest;
  for (auto [t, v] : samples)
    if (t <= now + kRateFutureSlackS && (!newest || t > *newest)) newest = t;
  if (!newest || now - *newest > kRateFreshS) return {};
  std::size_t n = 0;
  double sum = 0;
  for (auto [t, v] : samples) {
    // The minute ends at the newest sample, not at `now`: with the newest at 100, times above 40
    // up to 100 count. Four samples of 0.02 s then give 4 / 0.08 = 50.
    if (t > *newest - kRateSpanS && t <= *newest) {
      ++n;
      sum += v;
    }
  }
  RecentRate r;
  r.rate = static_cast<double>(n) / sum;
  // `rate` is filled in either way, so callers must check `valid` first.
  r.valid = n >= kMinRateSamples && sum > 0;
  return r;
}

}  // namespace tvl::capture
