/*
 * Turns games seen in the League client into replay jobs and moves those jobs forward.
 * ended_game_step notes the live game while it is played and takes that note back once an end
 * phase comes; catch_up finds games through the match history instead. Both hand their summaries
 * to queue_match, and replay_pass then steps the queued jobs. They all work on one SyncState by
 * reference across awaits, so the caller must keep it alive and to itself until the step returns.
 */
#include "sync/steps.hpp"

#include "league/lcu.hpp"
#include "league/phase.hpp"
#include "sync/queue.hpp"

namespace tvl::sync {

runtime::Task<bool> LoopClient::account_ready() {
  // Two layers: the outer one is empty when the request failed, the inner one when the client
  // answered without a puuid. Only the second means there is no account.
  auto puuid = co_await current_puuid();
  co_return !puuid || puuid->has_value();  // a failed request counts as an account
}

namespace {

// The end-of-game block says the game was not ranked: same game id, a queue type that is set
// and is neither ranked queue.
bool proved_unranked(const std::optional<json::Json>& block, std::int64_t game_id) {
  // Anything missing or malformed gives false, since doubt must leave the game in the queue.
  if (!block || !block->is_object()) return false;
  auto id = block->find("gameId");
  if (id == block->end() || !(id->is_number_integer() || id->is_number_unsigned())) return false;
  // An unsigned id above INT64_MAX does not fit the signed type read below, so it is turned away
  // first.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
  auto value = id->get<std::int64_t>();
  if (value < 1 || value != game_id) return false;
  auto type = block->find("queueType");
  std::string queue_type = (type != block->end() && type->is_string()) ? type->get<std::string>() : "";
  return !queue_type.empty() && queue_type != "RANKED_SOLO_5x5" && queue_type != "RANKED_FLEX_SR";
}

}  // namespace

runtime::Task<std::optional<std::int64_t>> ended_game_step(LoopClient& client, SyncState& state, std::string phase,
                                                           std::int64_t now) {
  const auto step_phase = league::phase_from(phase);
  if (step_phase == league::Phase::InProgress) {
    auto session = co_await client.game_session();
    if (session && *session) state.live_game = **session;
    co_return std::nullopt;
  }
  if (step_phase != league::Phase::EndOfGame && step_phase != league::Phase::PreEndOfGame &&
      step_phase != league::Phase::WaitingForStats)
    co_return std::nullopt;
  // Taken out before the first await, so a later end phase of the same game finds nothing and
  // cannot queue it again.
  auto live = std::exchange(state.live_game, std::nullopt);
  if (!live || !ranked_queue(live->queue_id)) co_return std::nullopt;
  auto block = co_await client.end_of_game_block();
  // A failed request proves nothing, so the game goes on to be queued.
  if (block && proved_unranked(*block, live->game_id)) co_return std::nullopt;
  auto summary = co_await find_match(client, live->game_id);
  if (!summary) summary = bare_summary(live->game_id, live->queue_id);
  if (queue_match(state, std::move(*summary), now)) co_return live->game_id;
  co_return std::nullopt;
}

runtime::Task<std::vector<std::int64_t>> catch_up(LoopClient& client, SyncState& state, std::int64_t now) {
  std::optional<std::string> patch;
  if (auto version = co_await client.game_version(); version && *version && (*version)->is_string())
    patch = league::patch_version((*version)->get<std::string>());
  std::vector<MatchSummary> kept;
  if (patch) {
    // At most ten pages of 20 games: k = 0 asks for 0 to 20, k = 9 for 180 to 200.
    for (std::uint32_t k = 0; k < 10; ++k) {
      auto page = co_await client.history_page(20 * k, 20 * k + 20);
      if (!page || page->empty()) break;
      auto same = same_patch_matches(*page, *patch);
      // A page that lost games to the filter has reached another patch: its matching games are
      // kept, but no further page is read.
      bool reaches_out = same.size() != page->size();
      kept.insert(kept.end(), same.begin(), same.end());
      if (reaches_out) break;
    }
  } else if (auto recent = co_await client.recent_matches(20); recent) {
    kept = recent_matches_48h(*recent, now * 1000);
  }
  std::vector<std::int64_t> added;
  for (auto& record : kept) {
    // Read before the record is moved away.
    auto id = record.game_id;
    if (queue_match(state, std::move(record), now)) added.push_back(id);
  }
  co_return added;
}

runtime::Task<PassReport> replay_pass(runtime::Clock& clock, SyncClient& client, SyncSite& site, SyncState& state,
                                      std::int64_t now, SyncGate gate, StopCheck stop) {
  auto phase = co_await client.gameflow_phase();
  std::string step_phase = phase ? *phase : std::string(league::phase_text(league::Phase::None));
  StepInputs in{clock, client, site, std::move(step_phase), now, gate, std::move(stop)};
  // Asked at most once per pass, and only when a due job without a local file needs the answer.
  std::optional<bool> account;
  PassReport report;
  for (std::size_t i = 0; i < state.jobs.size(); ++i) {
    Job& job = state.jobs[i];
    if (is_final(job.state) || !job_due(job, state.downloads, now)) continue;
    if (!std::holds_alternative<state::Local>(job.state)) {
      if (!account) account = co_await client.account_ready();
      if (!*account) {
        job.needs_account = true;
        report.waiting_for_account.push_back(job.game.game_id);
        continue;
      }
      if (job.needs_account) {
        job.needs_account = false;
        // The age starts over, so the time spent waiting for an account is not held against the
        // job.
        job.created_at = now;
      }
    }
    co_await replay_step(in, state.jobs[i], state.downloads, state.up_bps);
    Job& after = state.jobs[i];
    // Final jobs are skipped at the top of the loop, so each outcome is reported in the pass that
    // reached it.
    if (auto* done = std::get_if<state::Done>(&after.state)) {
      state.synced.push_back(after.game.game_id);
      report.sent_replays.emplace_back(after.game.game_id, done->match_url);
    } else if (auto* failed = std::get_if<state::Failed>(&after.state)) {
      after.failed_at = now;
      report.failed_jobs.emplace_back(after.game.game_id, failed->reason);
    }
  }
  co_return report;
}

}  // namespace tvl::sync
