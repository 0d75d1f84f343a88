#pragma once
// The steps a sync run takes while it holds the sync state: follow the game that ends, catch up
// from the match history, and advance every due replay job.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/replay.hpp"

namespace tvl::sync {

struct PassReport {
  std::vector<std::pair<std::int64_t, std::string>> sent_replays;  // game id, match link
  std::vector<std::pair<std::int64_t, std::string>> failed_jobs;   // game id, reason
  std::vector<std::int64_t> waiting_for_account;
};

// Remembers the game in progress and queues its replay when a ranked game ends; the queued id.
runtime::Task<std::optional<std::int64_t>> ended_game_step(LoopClient& client, SyncState& state, std::string phase,
                                                           std::int64_t now);
// Queues the ranked games of the current patch (or of the last 48 hours) that have no job yet.
runtime::Task<std::vector<std::int64_t>> catch_up(LoopClient& client, SyncState& state, std::int64_t now);
// One step of every due replay job, in queue order.
runtime::Task<PassReport> replay_pass(runtime::Clock& clock, SyncClient& client, SyncSite& site, SyncState& state,
                                      std::int64_t now, SyncGate gate, StopCheck stop);

}  // namespace tvl::sync
