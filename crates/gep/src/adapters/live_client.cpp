/*
 * Fetches game statistics from the local client as one typed GET, errors included.
 */
#include "adapters/live_client.hpp"

namespace gep::adapters {

tvl::runtime::Task<std::expected<GameStats, LocalError>> game_stats(const LocalClient& client) {
  auto stats = co_await client.get_json<GameStats>("/liveclientdata/gamestats");
  co_return stats;
}

}  // namespace gep::adapters
