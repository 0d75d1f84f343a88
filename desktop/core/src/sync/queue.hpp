#pragma once
// The operations that change the replay queue apart from the replay step: queueing with the
// 200-job cap, counted tries, failure classes and revival back-off, the hourly download budget
// and the match-history filters of the catch-up. Pure: no network, no disk, no log.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sync/store.hpp"

namespace tvl::sync {

inline constexpr std::size_t kQueueCap = 200;

// Whether and how a failed job comes back.
enum class FailureClass { Never, Limited, Lasting };

bool queue_match(SyncState& state, MatchSummary summary, std::int64_t now);
bool queue_game(SyncState& state, std::int64_t game_id, std::optional<std::int64_t> queue, std::int64_t now);
// The candidates to queue: known to the caller, not a job and not synced, in candidate order.
std::vector<std::int64_t> games_to_queue(const SyncState& state, const std::vector<std::int64_t>& candidates,
                                         const std::vector<std::int64_t>& known);
// Puts at most three due failed jobs back in line, newest first; answers their game ids.
std::vector<std::int64_t> revive_failed_jobs(SyncState& state, std::int64_t now);
FailureClass failure_class(std::string_view reason);
// When a failed job of this class and revival count comes back after `failed_at`; none: never.
std::optional<std::int64_t> revival_wait(FailureClass c, std::uint32_t revivals);

// A counted try: waits 30 x 2^tries s, and fails the job on the sixth.
void retry_or_fail(Job& job, std::int64_t now, std::string_view reason);
// The wait of the try counted last (0 before the first).
std::int64_t retry_wait(std::uint32_t tries);

// The moment until which no download may be asked (10 accepted requests in the rolling hour).
std::optional<std::int64_t> download_limit(const std::vector<std::int64_t>& downloads, std::int64_t now);
void prune_last_hour(std::vector<std::int64_t>& downloads, std::int64_t now);

std::vector<MatchSummary> same_patch_matches(const std::vector<MatchSummary>& records, std::string_view patch);
std::vector<MatchSummary> recent_matches_48h(const std::vector<MatchSummary>& records, std::int64_t now_ms);

}  // namespace tvl::sync
