/*
 * Decides which games enter the replay queue, when failed jobs come back and when a download may
 * be asked for. The two queueing functions refuse a game that is already a job or synced, then
 * share one append that enforces the cap. Failures are classed by the wording of their reason,
 * which replay.cpp writes, so the texts there and the prefixes here must change together. No clock
 * is read: callers pass the time, in seconds except for the 48-hour filter.
 */
#include "sync/queue.hpp"

#include <algorithm>
#include <limits>

#include "league/lcu.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tvl::sync {

namespace {

bool has_job(const SyncState& state, std::int64_t game_id) {
  return std::ranges::any_of(state.jobs, [&](const Job& j) { return j.game.game_id == game_id; });
}
bool is_synced(const SyncState& state, std::int64_t game_id) {
  return std::ranges::find(state.synced, game_id) != state.synced.end();
}

// New jobs go to the back, so the search from the front drops the earliest final job. With none
// final, the front job goes even though it is unfinished.
void apply_cap(SyncState& state) {
  while (state.jobs.size() > kQueueCap) {
    auto it = std::ranges::find_if(state.jobs, [](const Job& j) { return is_final(j.state); });
    state.jobs.erase(it == state.jobs.end() ? state.jobs.begin() : it);
  }
}

void append_job(SyncState& state, MatchSummary game, std::int64_t now) {
  Job job;
  job.game = std::move(game);
  job.created_at = now;
  job.next_at = now;
  state.jobs.push_back(std::move(job));
  apply_cap(state);
}

// An unsigned 16-bit decimal with an optional leading '+'.
std::optional<std::uint16_t> parse_u16(std::string_view s) {
  auto v = text::unsigned_decimal32(s);
  // Checked before the cast, which would turn 65536 into 0.
  if (!v || *v > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

constexpr std::int64_t kHour = 3600;

}  // namespace

bool queue_match(SyncState& state, MatchSummary summary, std::int64_t now) {
  if (!is_ranked(summary)) return false;
  if (has_job(state, summary.game_id) || is_synced(state, summary.game_id)) return false;
  append_job(state, std::move(summary), now);
  return true;
}

// Only the id is known here, so the ranked test is left to replay_step, which skips an unranked
// game before its upload.
bool queue_game(SyncState& state, std::int64_t game_id, std::optional<std::int64_t> queue, std::int64_t now) {
  std::optional<std::int64_t> live_queue;
  // The live game is cleared even when the id is then refused as a duplicate; its queue is copied
  // first, as the fallback for a caller that has none.
  if (state.live_game && state.live_game->game_id == game_id) {
    live_queue = state.live_game->queue_id;
    state.live_game.reset();
  }
  if (game_id <= 0) return false;
  if (has_job(state, game_id) || is_synced(state, game_id)) return false;
  append_job(state, bare_summary(game_id, queue.value_or(live_queue.value_or(0))), now);
  return true;
}

std::vector<std::int64_t> games_to_queue(const SyncState& state, const std::vector<std::int64_t>& candidates,
                                         const std::vector<std::int64_t>& known) {
  std::vector<std::int64_t> out;
  for (auto id : candidates)
    if (std::ranges::find(known, id) != known.end() && !has_job(state, id) && !is_synced(state, id))
      out.push_back(id);
  return out;
}

FailureClass failure_class(std::string_view reason) {
  if (reason.starts_with("replay missingOrExpired") || reason.starts_with("replay incompatible"))
    return FailureClass::Never;
  // Must stand before the general "refused " test, which would class it as Never.
  if (reason == "refused no_stored_match") return FailureClass::Lasting;
  if (reason.starts_with("refused ")) return FailureClass::Never;
  constexpr std::string_view kHttp = "platform answered HTTP ";
  if (reason.starts_with(kHttp)) {
    auto status = parse_u16(text::trim(reason.substr(kHttp.size())));
    if (status && (*status == 401 || *status == 403 || *status == 429 || *status >= 500))
      return FailureClass::Lasting;
    // Another status such as 404, or one that can't be read, ends here.
    return FailureClass::Limited;
  }
  if (reason.starts_with("platform unreachable")) return FailureClass::Lasting;
  if (reason == "Riot ID not linked") return FailureClass::Lasting;
  return FailureClass::Limited;
}

std::optional<std::int64_t> revival_wait(FailureClass c, std::uint32_t revivals) {
  switch (c) {
    case FailureClass::Never:
      return std::nullopt;
    case FailureClass::Limited:
      if (revivals > 3) return std::nullopt;
      // Waits 1, 2, 4 and 8 hours for counts 0 to 3, then gives up.
      return kHour << revivals;
    case FailureClass::Lasting:
      // 1800, 3600, 7200 and 14400 s, then 21600 s for good. Bounding the shift keeps a growing
      // count from overflowing it.
      return std::min<std::int64_t>(1800LL << std::min<std::uint32_t>(revivals, 4), 21'600);
  }
  return std::nullopt;
}

std::vector<std::int64_t> revive_failed_jobs(SyncState& state, std::int64_t now) {
  std::vector<std::int64_t> revived;
  for (auto it = state.jobs.rbegin(); it != state.jobs.rend(); ++it) {
    if (revived.size() == 3) break;
    auto* failed = std::get_if<state::Failed>(&it->state);
    if (!failed) continue;
    auto wait = revival_wait(failure_class(failed->reason), it->revivals);
    if (!wait) continue;
    // A failure stamped after now was stamped before the clock was turned back: its wait is over.
    if (it->failed_at != 0 && it->failed_at <= now && now < it->failed_at + *wait) continue;
    if (!is_ranked(it->game)) continue;
    it->state = state::Waiting{};
    it->tries = 0;
    // replay_step measures its 600 s limits from created_at, so with the old value a revived job
    // could fail at once as never offered.
    it->created_at = now;
    it->next_at = now;
    it->revivals += 1;
    revived.push_back(it->game.game_id);
  }
  return revived;
}

// Tries 1 to 5 give 60, 120, 240, 480 and 960 s. job_due also uses this to tell a real wait from a
// clock turned back.
std::int64_t retry_wait(std::uint32_t tries) { return tries == 0 ? 0 : 30LL << std::min<std::uint32_t>(tries, 5); }

void retry_or_fail(Job& job, std::int64_t now, std::string_view reason) {
  job.tries += 1;
  if (job.tries <= 5)
    job.next_at = now + retry_wait(job.tries);
  else
    job.state = state::Failed{std::string(reason)};
}

std::optional<std::int64_t> download_limit(const std::vector<std::int64_t>& downloads, std::int64_t now) {
  std::optional<std::int64_t> oldest;
  std::size_t count = 0;
  for (auto t : downloads) {
    // A request exactly 3600 s old no longer counts, so with the oldest of ten at 1000 the answer
    // is 4600, when that one drops out.
    if (now - t > kHour - 1) continue;
    ++count;
    if (!oldest || t < *oldest) oldest = t;
  }
  if (count >= 10) return *oldest + kHour;
  return std::nullopt;
}

void prune_last_hour(std::vector<std::int64_t>& downloads, std::int64_t now) {
  // The same cut as in download_limit, so nothing still counted is removed.
  std::erase_if(downloads, [&](std::int64_t t) { return now - t > kHour - 1; });
}

std::vector<MatchSummary> same_patch_matches(const std::vector<MatchSummary>& records, std::string_view patch) {
  std::vector<MatchSummary> out;
  // A record whose version gives no patch is left out.
  for (const auto& r : records)
    if (auto p = league::patch_version(r.game_version); p && *p == patch) out.push_back(r);
  return out;
}

std::vector<MatchSummary> recent_matches_48h(const std::vector<MatchSummary>& records, std::int64_t now_ms) {
  std::vector<MatchSummary> out;
  for (const auto& r : records)
    if (now_ms - r.game_creation < 172'800'000) out.push_back(r);
  return out;
}

}  // namespace tvl::sync
