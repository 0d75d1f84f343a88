/*
 * Queues replay jobs in the shared sync state while holding its lock, then saves that state if a
 * job was added or live_game changed, and updates the platforms from it if a job was added.
 */
#include "tasks/queue_replays.hpp"

#include "log/log.hpp"
#include "log/targets.hpp"
#include "sync/queue.hpp"
#include "sync/store.hpp"

namespace tvl::tasks {

runtime::Task<void> queue_replays(state::SyncCell& sync, runtime::Clock& clock, std::filesystem::path data_dir,
                                  std::vector<GameToQueue> games, std::string why) {
  auto guard = co_await sync.lock.lock();
  auto& state = sync.state;
  const auto live_before = state.live_game;
  bool added = false;
  for (const auto& [game_id, queue] : games) {
    // A false answer means no job was added for this game, so it gets no log line.
    if (!sync::queue_game(state, game_id, queue, clock.unix_seconds())) continue;
    added = true;
    log::info(log::kAppTarget, "replay queued for a game the site already has", {{"game_id", game_id}, {"why", why}});
  }
  if (added || state.live_game != live_before) {
    if (auto saved = sync::save_sync_state(state, data_dir / "sync.json"); !saved)
      log::warn(log::kAppTarget, "sync state not saved", {{"error", sync::store_error_display(saved.error())}});
  }
  if (added) sync.platforms.set(tvl::state::platforms_of(state));
}

}  // namespace tvl::tasks
