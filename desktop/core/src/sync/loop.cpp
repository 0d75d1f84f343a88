/*
 * Keeps watch on the League client and drives the reports and replay uploads that depend on it.
 * run() starts three parts side by side: one renews view_ at a changing pace and then notifies the
 * other two, which report finished games and the account, and run the replay schedule. Each step
 * works on its own copy of view_, so a client dropped meanwhile stays alive until the step ends.
 * The replay jobs in p_.state are touched only under state_lock, while fast_ carries the sync
 * part's wish for a quicker pace back to the look.
 */
#include "sync/loop.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "league/lcu.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"
#include "sync/queue.hpp"

namespace tvl::sync {

namespace {

// A job queued this recently keeps the loop on its quick pace.
constexpr std::int64_t kFreshFor = 120;
// The loop's pace: quick without a client or while fresh jobs wait, else its usual one.
constexpr std::chrono::seconds kQuickPace{2};
constexpr std::chrono::seconds kUsualPace{5};
// The least time between two sync runs, while fresh jobs wait and otherwise (seconds).
constexpr std::int64_t kFastRunGap = 2;
constexpr std::int64_t kRunGap = 15;
// A fresh job due within this many seconds is brought forward to the quick wait.
constexpr std::int64_t kHurryWithin = 30;
constexpr std::int64_t kHurriedWait = 2;
// A client process whose API stays silent this long gets the detection report.
constexpr std::chrono::seconds kSilentClientReportAfter{60};
// The least time between two looks at the League account (seconds).
constexpr std::int64_t kAccountCheckEvery = 60;

// An active job that does not wait for an account and is at most 120 seconds old: at time 1000,
// one created at 880 still counts and one at 879 does not.
bool fresh_active(const Job& j, std::int64_t now) {
  return is_active(j.state) && !j.needs_account && j.created_at >= now - kFreshFor;
}

// The identity token: a text of three dot-separated parts in the answer's "token".
std::optional<std::string> id_token_of(const std::optional<json::Json>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  auto t = answer->find("token");
  if (t == answer->end() || !t->is_string()) return std::nullopt;
  auto token = t->get<std::string>();
  if (std::ranges::count(token, '.') != 2) return std::nullopt;
  return token;
}

// Compared before and after a block to tell whether the state changed; a state that has no text
// form gives the empty string.
std::string compact_or_empty(const SyncState& s) { return sync_state_compact(s).value_or(std::string()); }

// The phase the schedule goes by: the client's, unless the game itself shows its loading screen or
// its match while the client's phase says otherwise.
std::string schedule_phase_of(const std::string& phase, SyncGate activity) {
  // A free machine never overrides the client's phase; only a visible loading screen or match
  // does, and only when it contradicts that phase.
  const bool playing = league::in_match(league::phase_from(phase));
  if (activity == SyncGate::LoadingScreen && playing) return std::string(league::phase_text(league::Phase::GameStart));
  if (activity == SyncGate::InMatch && !playing) return std::string(league::phase_text(league::Phase::InProgress));
  return phase;
}

}  // namespace

// Members are built in the order the class declares them, not in the order of this list, so the
// paths must be declared before finished_ and account_, which are loaded from them.
SyncLoop::SyncLoop(LoopParts parts)
    : p_(parts),
      sync_path_(parts.data_dir / "sync.json"),
      finished_path_(parts.data_dir / "finished.json"),
      account_path_(parts.data_dir / "account.json"),
      finished_(load_finished(finished_path_)),
      account_(load_account(account_path_)) {}

runtime::Duration SyncLoop::next_wait() const {
  // A missing client is looked for every 2 seconds, whatever fast_ says.
  return !view_.client || fast_ ? kQuickPace : kUsualPace;
}

runtime::Task<void> SyncLoop::run() {
  using namespace boost::asio::experimental::awaitable_operators;
  // Gives the host the account remembered from the last session before the first look is made.
  p_.host.set_verified_account(account_.verified_riot_id());
  log::info(log::kAppTarget, "sync loop started");
  // The && operator runs the three parts together and waits for all of them; if one ends with an
  // exception, the others are cancelled.
  co_await (follow_client() && report_part() && sync_part());
}

// One round of the same three steps in sequence, without the timer or the notifications.
runtime::Task<void> SyncLoop::tick() {
  co_await look_at_client(false);
  co_await report_step();
  co_await sync_step();
}

runtime::Task<void> SyncLoop::follow_client() {
  // A look that fails is logged and the next one comes at the usual pace.
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "sync tick failed",
                          .period = kUsualPace, .first = next_wait(), .wake = &p_.wake};
  auto loop = runtime::run_periodic(p_.clock, std::move(every), [this](bool woken) -> runtime::Task<runtime::Next> {
    // The parts are notified only after view_ has been renewed, so they start from the new look.
    // If the look throws, neither is notified and that round is skipped.
    co_await look_at_client(woken);
    report_due_.notify();
    sync_due_.notify();
    co_return next_wait();
  });
  co_await std::move(loop);
}

runtime::Task<void> SyncLoop::report_part() {
  runtime::Periodic failed{.target = std::string(log::kAppTarget), .failed = "sync tick failed"};
  co_await runtime::run_on_notify(report_due_, std::move(failed), [this] { return report_step(); });
}

// Waits on a notification of its own, so a long replay pass holds up neither the look at the
// client nor the report.
runtime::Task<void> SyncLoop::sync_part() {
  runtime::Periodic failed{.target = std::string(log::kAppTarget), .failed = "sync tick failed"};
  co_await runtime::run_on_notify(sync_due_, std::move(failed), [this] { return sync_step(); });
}

runtime::Task<void> SyncLoop::look_at_client(bool woken) {
  // A wake asks for a sync run at once: the sync part's next block takes the trigger.
  if (woken) raise_trigger(schedule_, SyncTrigger::Manual);
  // Must come first: the silent-client check reads the phase this step stores.
  co_await client_step();
  silent_client_step();
}

// Keeps a connected client from look to look and connects only when there is none. The phase
// starts empty each time, so an old one never outlives a request that failed.
runtime::Task<void> SyncLoop::client_step() {
  // The view changes at once at the end, so the other parts never see it half made.
  ClientView view{view_.client, std::nullopt};
  if (!view.client) {
    auto connect = runtime::blocking([&host = p_.host] { return host.connect(); });
    auto connected = co_await std::move(connect);
    if (connected)
      view.client = std::move(*connected);
    else
      p_.host.set_client_state(connected.error());
  }
  if (view.client) {
    auto phase = co_await view.client->gameflow_phase();
    if (phase) {
      view.phase = *phase;
      p_.host.set_client_state(*phase);
    } else {
      // A client that does not answer is dropped, which makes the next look connect anew. The
      // state shown is then "abrindo" (opening) while its process runs and "fechado" (closed)
      // otherwise.
      p_.host.note_client_line("LCU 127.0.0.1 did not answer: " + phase.error().text);
      view.client.reset();
      p_.host.set_client_state(p_.host.client_process_running() ? "abrindo" : "fechado");
    }
  }
  view_ = std::move(view);
}

// Measures how long the process has been running without a phase. Either a phase or the end of the
// process restarts the count: first seen silent at 100 seconds, it is reported from 160 on.
// detection_started_ is not cleared here, so the report is not started again after that.
void SyncLoop::silent_client_step() {
  if (view_.phase) {
    client_seen_since_.reset();
  } else if (p_.host.client_process_running()) {
    if (!client_seen_since_) client_seen_since_ = p_.clock.steady();
    if (!detection_started_ && p_.clock.steady() - *client_seen_since_ >= kSilentClientReportAfter) {
      detection_started_ = true;
      p_.host.start_detection_report(p_.host.client_state());
    }
  } else {
    client_seen_since_.reset();
  }
}

runtime::Task<void> SyncLoop::report_step() {
  // The copy keeps the client alive across the awaits below, as GameEndedCall carries only a bare
  // pointer to it.
  const ClientView view = view_;
  GameEndedCall call{view.client.get(), view.phase, finished_path_, p_.clock.unix_seconds()};
  co_await report_game_ended(p_.game_ended, finished_, history_checked_at_, std::move(call));
  co_await account_step(view);
}

// Lets a block run only with a client, a phase and a signed-in member. Each early return clears
// fast_, so the quick pace does not outlast the block that asked for it.
runtime::Task<void> SyncLoop::sync_step() {
  const ClientView view = view_;
  if (!view.client || !view.phase) {
    fast_ = false;
    co_return;
  }
  const bool signed_in = p_.host.signed_in();
  const auto activity = p_.host.game_activity();
  auto gate = "client=" + std::string(sync_gate_label(activity)) + " signed_in=" + (signed_in ? "true" : "false");
  // The gate is logged when its text changes, not on every round.
  if (gate != gate_text_) {
    log::info(log::kAppTarget, "sync gate", {{"gate", gate}});
    gate_text_ = gate;
  }
  if (!signed_in) {
    fast_ = false;
    co_return;
  }
  co_await run_block(view, schedule_phase_of(*view.phase, activity), activity);
}

// Matches the League account in the client with the member signed in to the site. Signing out
// clears the account; otherwise it is looked at outside busy phases, and a proof is sent when the
// account store says one is due.
runtime::Task<void> SyncLoop::account_step(const ClientView& view) {
  const auto now = p_.clock.unix_seconds();
  const auto old_account = account_.account, old_riot = account_.riot_id;
  const auto& phase = view.phase;
  if (!p_.host.signed_in()) {
    account_.clear();
  } else if (phase && !league::phase_busy(*phase) && view.client && now - account_.checked_at >= kAccountCheckEvery) {
    auto puuid = co_await view.client->current_puuid();
    // A failed request and a client with nobody signed in both give the empty id.
    std::string id = puuid && *puuid ? **puuid : std::string();
    if (account_.proof_due(id, now)) {
      // Stands when no usable token comes back, so the missing proof is recorded as failed without
      // asking the site.
      ProofOutcome outcome = proof::Failed{};
      auto answer = co_await view.client->id_token();
      if (auto token = answer ? id_token_of(*answer) : std::nullopt) outcome = co_await p_.host.prove_account(*token);
      log::info(log::kAppTarget, "riot account proof sent", {{"outcome", proof_outcome_text(outcome)}});
      if (account_.record_proof(id, outcome, now)) co_await p_.host.reload_me_and_home();
    }
  }
  const bool changed = p_.host.set_verified_account(account_.verified_riot_id());
  // Only a changed account or Riot ID is worth a write; a new check time alone is not.
  if (account_.account != old_account || account_.riot_id != old_riot) {
    if (auto saved = save_account(account_, account_path_); !saved)
      log::warn(log::kAppTarget, "verified account not saved", {{"error", store_error_display(saved.error())}});
  }
  if (changed) p_.host.emit_changed();
}

// The moment the last fresh job stops being fresh, none without such jobs: at time 1000, jobs
// created at 900 and 950 give 1070.
std::optional<std::int64_t> SyncLoop::fresh_jobs_busy_until(const SyncState& state, std::int64_t now) {
  std::optional<std::int64_t> until;
  for (const auto& j : state.jobs)
    if (fresh_active(j, now)) until = std::max(until.value_or(0), j.created_at + kFreshFor);
  return until;
}

// Shortens only the first wait of a fresh job. At time 1000, a job due at 1020 moves to 1002,
// while one due at 1002 or 1031 stays where it is.
void SyncLoop::hurry_fresh_jobs(SyncState& state, std::int64_t now) {
  for (auto& j : state.jobs)
    if (fresh_active(j, now) && j.tries == 0 && j.next_at > now + kHurriedWait && j.next_at - now <= kHurryWithin)
      j.next_at = now + kHurriedWait;
}

// Hands the outcome of a replay pass to the log and the host; the result says whether the visible
// status changed.
bool SyncLoop::apply_pass_report(const PassReport& report, bool triggered, std::int64_t now) {
  bool status_changed = false;
  // Compared with the list handled last, so games that keep waiting are logged once. A list that
  // becomes empty changes the status without a log line.
  if (report.waiting_for_account != waiting_logged_) {
    if (!report.waiting_for_account.empty()) {
      std::string games;
      for (auto id : report.waiting_for_account) games += (games.empty() ? "" : ",") + std::to_string(id);
      log::info(log::kAppTarget, "replays wait for an account signed in to the League client", {{"games", "[" + games + "]"}});
    }
    waiting_logged_ = report.waiting_for_account;
    status_changed = true;
  }
  for (const auto& [id, link] : report.sent_replays) {
    log::info(log::kAppTarget, "replay synced", {{"game_id", id}});
    p_.host.set_last_match(link);
  }
  for (const auto& [id, reason] : report.failed_jobs)
    log::warn(log::kAppTarget, "replay sync failed, the catch-up retries it", {{"game_id", id}, {"reason", reason}});
  if (!report.sent_replays.empty()) p_.host.after_replays_sent();
  // A triggered run must get here even when nothing was sent, as this is what ends the syncing
  // state sync_run switched on. An untriggered pass that sent nothing leaves the last sync time
  // alone.
  if (triggered || !report.sent_replays.empty()) {
    schedule_.last_sync = now;
    p_.host.set_last_sync(now);
    p_.host.set_syncing(false);
    status_changed = true;
    p_.host.start_refresh_home();
  }
  return status_changed;
}

// Needs a view with both client and phase, which sync_step has checked, and a caller that holds
// the state lock.
runtime::Task<bool> SyncLoop::sync_run(const ScheduleDecision& decision, const ClientView& view, SyncState& state,
                                       std::int64_t now, SyncGate activity) {
  if (decision.trigger) {
    log::info(log::kAppTarget, "sync run", {{"trigger", sync_trigger_text(*decision.trigger)}, {"phase", *view.phase}});
    p_.host.set_syncing(true);
    p_.host.emit_changed();
  }
  // A full run first puts failed jobs back in line and then queues missed games, so the pass below
  // can take up both.
  if (decision.full) {
    auto revived = revive_failed_jobs(state, now);
    if (!revived.empty()) log::info(log::kAppTarget, "failed replays back in line", {{"count", revived.size()}});
    auto queued = co_await catch_up(*view.client, state, now);
    if (!queued.empty()) log::info(log::kAppTarget, "catch-up queued replays", {{"count", queued.size()}});
  }
  LoopHost& host = p_.host;
  // The callback asks the host afresh each time, because a match may begin after `activity` was
  // read.
  auto report = co_await replay_pass(p_.clock, *view.client, p_.site, state, now, activity,
                                     [&host] { return host.game_activity() == SyncGate::InMatch; });
  // Runs after the pass, so jobs queued or given a new wait during this run are covered too.
  if (fast_) hurry_fresh_jobs(state, now);
  co_return apply_pass_report(report, decision.trigger.has_value(), now);
}

runtime::Task<void> SyncLoop::run_block(const ClientView& view, std::string schedule_phase, SyncGate activity) {
  const auto now = p_.clock.unix_seconds();
  // Held until the end of the block, through the requests as well, so no other holder of the lock
  // sees or changes the jobs halfway.
  auto guard = co_await p_.state_lock.lock();
  SyncState& state = p_.state;
  const auto before = compact_or_empty(state);
  bool status_changed = false;

  // The game that just ended, then whether fresh jobs keep the loop quick.
  if (auto queued = co_await ended_game_step(*view.client, state, *view.phase, now)) {
    log::info(log::kAppTarget, "ranked game ended, replay queued", {{"game_id", *queued}});
    // Raised before the schedule is asked, so this same block can act on the game's end.
    raise_trigger(schedule_, SyncTrigger::GameEnd);
  }
  // Counted after the step above, so a replay it has just queued already makes the loop quick.
  const auto busy_until = fresh_jobs_busy_until(state, now);
  // A running match turns the quick pace off even while fresh jobs wait.
  fast_ = busy_until && activity != SyncGate::InMatch;
  p_.host.set_busy_until(busy_until.value_or(0));

  // The schedule's answer, and the run when it says so.
  auto decision = sync_schedule(schedule_, now, schedule_phase, fast_ ? kFastRunGap : kRunGap);
  // The next mark is passed on only once the schedule has a last tick.
  status_changed |= p_.host.set_schedule_status(decision.kind == ScheduleDecision::Kind::Held,
                                                schedule_.last_tick ? std::optional(schedule_.next_mark) : std::nullopt);
  if (decision.kind == ScheduleDecision::Kind::Run)
    status_changed |= co_await sync_run(decision, view, state, now, activity);

  // The state file, when the block changed the state.
  if (compact_or_empty(state) != before) {
    if (auto saved = save_sync_state(state, sync_path_); !saved)
      log::warn(log::kAppTarget, "sync state not saved", {{"error", store_error_display(saved.error())}});
    status_changed = true;
  }
  // Passed on while the lock is still held, so the host gets the jobs as this block left them.
  p_.host.keep_jobs(state);
  // Released first, so the lock is not held while the change is announced.
  guard.unlock();
  if (status_changed) p_.host.emit_changed();
}

}  // namespace tvl::sync
