/*
 * Reads the game's statistics through the given client and hands on either the decoded record or
 * the error.
 */
#include "league/live_client.hpp"

namespace tvl::league {

tvl::runtime::Task<std::expected<GameStats, LocalError>> game_stats(const LocalClient& client) {
  auto stats = co_await client.get_json<GameStats>(std::string(kGameStatsPath));
  co_return stats;
}

}  // namespace tvl::league
