#pragma once
// One game of the League client's match history, as the program keeps it (stored keys
// snake_case).
#include <cstdint>
#include <string>
#include <tuple>

#include "json/record.hpp"

namespace tvl::league {

struct MatchSummary {
  std::int64_t game_id = 0;
  std::int64_t queue_id = 0;
  std::string platform_id;
  std::int64_t game_creation = 0;  // Unix milliseconds, 0 when unknown
  std::int64_t game_duration_s = 0;
  std::string game_type;
  std::string game_version;

  bool operator==(const MatchSummary&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("game_id", &MatchSummary::game_id),
                      json::field("queue_id", &MatchSummary::queue_id),
                      json::field("platform_id", &MatchSummary::platform_id),
                      json::field("game_creation", &MatchSummary::game_creation),
                      json::field("game_duration_s", &MatchSummary::game_duration_s),
                      json::field_or_default("game_type", &MatchSummary::game_type),
                      json::field_or_default("game_version", &MatchSummary::game_version)};
  }
};

}  // namespace tvl::league
