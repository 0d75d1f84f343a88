/*
 * Groups the gains from gold_gains into camps, so passive income is already taken off, and writes
 * a camp out as JSON.
 */
#include "drills/jungle.hpp"

namespace tvl::drills {

namespace {
constexpr double kMaxCampGain = 200.0;  // larger gains are kills or objectives, not camps
constexpr double kCampJoinS = 4.0;
constexpr double kMinCampGold = 30.0;
}  // namespace

std::vector<Camp> jungle_camps(const std::vector<Sample>& samples) {
  std::vector<Camp> camps;
  for (const auto& gain : gold_gains(samples)) {
    if (gain.amount >= kMaxCampGain) continue;
    // The gap runs from the latest gain, as `to` moves along: gains at 100, 103 and 106.5 s make
    // one camp.
    if (!camps.empty() && gain.g <= camps.back().to + kCampJoinS) {
      auto& c = camps.back();
      c.to = gain.g;
      c.gold += gain.amount;
      c.jumps += 1;
    } else {
      camps.push_back({gain.g, gain.g, gain.amount, 1});
    }
  }
  // Tested on the finished sum, so small gains that together reach 30 stay.
  std::erase_if(camps, [](const Camp& c) { return c.gold < kMinCampGold; });
  return camps;
}

json::Json camp_json(const Camp& c) {
  return json::Json{{"from", json_number(c.from)}, {"to", json_number(c.to)}, {"gold", json_number(c.gold)},
                    {"jumps", c.jumps}};
}

}  // namespace tvl::drills
