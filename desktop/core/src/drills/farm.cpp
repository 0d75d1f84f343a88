/*
 * Turns gold samples into a running count of last hits. The passive income rate is estimated
 * first, each step between samples has that income taken off, and the rest is matched against
 * fixed amount bands. The totals line up with the samples by index, so cs_at must get a series
 * built from the same samples.
 */
#include "drills/farm.hpp"

#include <algorithm>

namespace tvl::drills {

namespace {
constexpr double kMinStepS = 0.05;
constexpr double kMaxStepS = 2.0;
constexpr double kMaxPassiveRate = 12.0;
constexpr double kMinGain = 5.0;
}  // namespace

double passive_gold_rate(const std::vector<Sample>& samples) {
  std::vector<double> rates;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    double dg = samples[i].g - samples[i - 1].g;
    double dgold = samples[i].gold - samples[i - 1].gold;
    if (dg > kMinStepS && dg < kMaxStepS && dgold > 0) {
      double rate = dgold / dg;
      if (rate < kMaxPassiveRate) rates.push_back(rate);
    }
  }
  if (rates.empty()) return 0.0;
  std::sort(rates.begin(), rates.end());
  // With an even count this is the upper of the two middle rates: 1, 2, 3 and 4 give 3.
  return rates[rates.size() / 2];
}

std::vector<GoldGain> gold_gains(const std::vector<Sample>& samples) {
  double rate = passive_gold_rate(samples);
  std::vector<GoldGain> out;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const auto& prev = samples[i - 1];
    const auto& next = samples[i];
    // A 1 s step from 500 to 522 gold at a rate of 2 leaves 20, which last_hit_value counts as
    // one. A step back in game time has nothing taken off.
    double gain = (next.gold - prev.gold) - std::max(next.g - prev.g, 0.0) * rate;
    if (gain >= kMinGain && !next.dead) out.push_back({next.w, next.g, gain});
  }
  return out;
}

unsigned last_hit_value(double a, double g) {
  if ((a >= 12.5 && a <= 16.5) || (a >= 18.5 && a <= 22.5)) return 1;
  if ((a >= 27 && a <= 31.5) || (a >= 33.5 && a <= 37.5) || (a >= 38.5 && a <= 43.5)) return 2;
  // The upper bound grows with game time: 70 at 600 s, and 78 from 3000 s on.
  if (a >= 55 && a <= std::min(g / 300 + 68, 78.0)) return 1;
  return 0;
}

std::vector<std::uint32_t> last_hit_series(const std::vector<Sample>& samples) {
  auto gains = gold_gains(samples);
  std::vector<std::uint32_t> out;
  out.reserve(samples.size());
  std::size_t next = 0;
  std::uint32_t total = 0;
  // Gains come in sample order, so one walk serves every sample.
  for (const auto& s : samples) {
    for (; next < gains.size() && gains[next].w <= s.w; ++next) total += last_hit_value(gains[next].amount, gains[next].g);
    out.push_back(total);
  }
  return out;
}

std::optional<std::uint32_t> cs_at(const std::vector<Sample>& samples, const std::vector<std::uint32_t>& series,
                                   double t) {
  if (samples.empty() || samples.back().g < t) return std::nullopt;
  std::optional<std::uint32_t> out;
  for (std::size_t i = 0; i < samples.size() && i < series.size(); ++i)
    if (samples[i].g <= t) out = series[i];
  return out;
}

}  // namespace tvl::drills
