#pragma once
// Jungle camps from the gold gains: gains close together in game time are one camp.
#include <cstdint>
#include <vector>

#include "drills/farm.hpp"

namespace tvl::drills {

struct Camp {
  double from = 0.0;
  double to = 0.0;
  double gold = 0.0;
  std::uint32_t jumps = 0;
};

std::vector<Camp> jungle_camps(const std::vector<Sample>& samples);
json::Json camp_json(const Camp& c);

}  // namespace tvl::drills
