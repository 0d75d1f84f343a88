#pragma once
// The game's Live Client Data API on 127.0.0.1:2999: its address and the paths the program reads,
// and the statistics read through the loopback client.
#include <chrono>
#include <cstdint>
#include <string>

#include "league/local.hpp"

namespace tvl::league {

inline constexpr std::string_view kLiveClientBase = "https://127.0.0.1:2999";
inline constexpr std::string_view kGameStatsPath = "/liveclientdata/gamestats";
inline constexpr std::string_view kAllGameDataPath = "/liveclientdata/allgamedata";
inline constexpr std::string_view kEventDataPath = "/liveclientdata/eventdata";
inline constexpr std::string_view kActivePlayerNamePath = "/liveclientdata/activeplayername";
inline constexpr std::string_view kPlayerListPath = "/liveclientdata/playerlist";
inline constexpr std::chrono::milliseconds kLiveClientTimeout{1500};

// The game's statistics answer; every key optional.
struct GameStats {
  std::string game_mode;
  double game_time = 0.0;  // seconds since the match started
  std::string map_name;
  std::int64_t map_number = 0;
  std::string map_terrain;

  bool operator==(const GameStats&) const = default;
  static constexpr auto json_fields() {
    namespace json = tvl::json;
    return std::tuple{json::field_or_default("gameMode", &GameStats::game_mode),
                      json::field_or_default("gameTime", &GameStats::game_time),
                      json::field_or_default("mapName", &GameStats::map_name),
                      json::field_or_default("mapNumber", &GameStats::map_number),
                      json::field_or_default("mapTerrain", &GameStats::map_terrain)};
  }
};

tvl::runtime::Task<std::expected<GameStats, LocalError>> game_stats(const LocalClient& client);

}  // namespace tvl::league
