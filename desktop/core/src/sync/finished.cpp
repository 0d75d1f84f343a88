/*
 * Follows ranked games from being played to waiting to settled. `observe` notices the end of a
 * game from successive looks at the client, `add_from_history` adds games found in the match
 * history, and both go through `add_waiting`, which keeps out duplicates. `settle` ends the wait
 * and remembers the id so that the game is not added again.
 */
#include "sync/finished.hpp"

#include <algorithm>

#include "files/atomic.hpp"
#include "league/phase.hpp"

namespace tvl::sync {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::size_t kHistoryAddsPerLook = 5;
}  // namespace

ObserveResult Finished::observe(const Observation& look, std::int64_t now) {
  // Copies the game before the reset, as its id and queue are still needed. The id is returned
  // even when `add_waiting` turned it down.
  auto ended = [&]() -> ObserveResult {
    auto was = playing;
    playing.reset();
    if (was && ranked_queue(was->queue_id)) return {add_waiting(was->game_id, {}, now), was->game_id};
    return {};
  };
  // Without a phase, a running game process means the game may still be on, so nothing changes.
  if (!look.phase) return look.game_running ? ObserveResult{} : ended();
  const auto phase = league::phase_from(*look.phase);
  // Neither phase ends the game, so `playing` stays as it is.
  if (phase == league::Phase::GameStart || phase == league::Phase::Reconnect) return {};
  if (phase != league::Phase::InProgress) return ended();
  if (!look.session || playing == look.session) return {};
  // A different session while in progress means the earlier game ended between two looks, so it is
  // queued now.
  auto was = playing;
  playing = look.session;
  if (was && ranked_queue(was->queue_id)) return {add_waiting(was->game_id, {}, now), was->game_id};
  return {};
}

bool Finished::add_waiting(std::int64_t game_id, std::string platform_id, std::int64_t since) {
  if (game_id < 1) return false;
  if (std::ranges::find(settled, game_id) != settled.end()) return false;
  if (std::ranges::any_of(waiting, [&](const WaitingGame& w) { return w.game_id == game_id; })) return false;
  // The first try comes 10 after `since`: a game seen ending at 1000 is due at 1010.
  waiting.push_back({game_id, std::move(platform_id), since, 0, since + 10});
  return true;
}

std::vector<std::int64_t> Finished::add_from_history(const std::vector<MatchSummary>& records,
                                                     const std::vector<std::int64_t>& known_ids,
                                                     std::int64_t now_ms, std::int64_t now) {
  std::vector<std::int64_t> added;
  for (const auto& r : records) {
    // Counts games really added; skipped ones do not use up the limit.
    if (added.size() == kHistoryAddsPerLook) break;
    if (!is_ranked(r) || r.platform_id.empty() || r.game_creation < now_ms - kDayMs) continue;
    if (std::ranges::find(known_ids, r.game_id) != known_ids.end()) continue;
    // Backdating by 10 cancels the delay in `add_waiting`: at 1000, `since` is 990 and the game is
    // due at once.
    if (add_waiting(r.game_id, r.platform_id, now - 10)) added.push_back(r.game_id);
  }
  return added;
}

void Finished::settle(std::int64_t game_id) {
  std::erase_if(waiting, [&](const WaitingGame& w) { return w.game_id == game_id; });
  if (std::ranges::find(settled, game_id) == settled.end()) settled.push_back(game_id);
  // New ids go to the end, so the oldest are dropped: with 61 ids the first one goes.
  if (settled.size() > kSettledKept) settled.erase(settled.begin(), settled.end() - kSettledKept);
}

Finished load_finished(const std::filesystem::path& path) {
  auto bytes = files::read_state(path);
  if (!bytes) return {};
  auto tracker = json::decode_text<Finished>(*bytes);
  return tracker ? std::move(*tracker) : Finished{};
}

std::expected<void, StoreError> save_finished(const Finished& tracker, const std::filesystem::path& path) {
  return save_state_file(path, [&] { return json::write_pretty(json::encode(tracker)); });
}

}  // namespace tvl::sync
