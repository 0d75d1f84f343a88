#pragma once
// Farm scoring over the samples: the passive gold rate, the gold gains above it, and the last
// hits those gains stand for.
#include <cstdint>
#include <optional>
#include <vector>

#include "drills/samples.hpp"

namespace tvl::drills {

struct GoldGain {
  std::int64_t w = 0;
  double g = 0.0;
  double amount = 0.0;
};

// The median of the small per-step gold rates; 0 when there is none.
double passive_gold_rate(const std::vector<Sample>& samples);
std::vector<GoldGain> gold_gains(const std::vector<Sample>& samples);
// How many last hits a gain of `amount` at game time `g` is worth.
unsigned last_hit_value(double amount, double g);
// Per sample, the last hits counted up to it.
std::vector<std::uint32_t> last_hit_series(const std::vector<Sample>& samples);
// The last hits at game time `t`; none before the samples reach it.
std::optional<std::uint32_t> cs_at(const std::vector<Sample>& samples, const std::vector<std::uint32_t>& series,
                                   double t);

}  // namespace tvl::drills
