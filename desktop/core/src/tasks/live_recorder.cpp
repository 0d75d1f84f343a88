#include "tasks/live_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/system.hpp"
#include "runtime/periodic.hpp"
#include "shell/shell.hpp"
#include "state/status.hpp"
#include "tasks/game_so_far.hpp"
#include "tasks/live_round.hpp"
#include "tasks/recording_outcome.hpp"

namespace tvl::tasks {

using state::Settings;
using state::Status;

namespace {

bool live_ranked_queue(std::uint64_t queue) { return queue == 420 || queue == 440; }

ControlPeers control_peers(const LivePeers& peers) {
  return {peers.folder.shell, peers.folder.clock, peers.folder.data_dir, peers.profile, peers.locator};
}

// The League client's answers of one round: its phase, and the session while a game is shown.
struct ClientLook {
  std::optional<std::string> phase;
  std::optional<recordings::LiveSession> session;
};

// The Live Client's answers of one round; events and the active player only while it tells the
// game time.
struct GameLook {
  std::optional<double> game_time;
  std::optional<json::Json> events;
  std::optional<std::string> active;
  std::int64_t wall_ms = 0;  // halfway through the poll
};

// A running recorder stops while an update installs; its footage is kept for the game's finish.
runtime::Task<void> stop_for_update(LiveRecorderState& st) {
  if (st.recording) {
    auto rec = std::move(*st.recording);
    st.recording.reset();
    auto segments = co_await stop_job(std::move(rec.recorder));
    st.kept.insert(st.kept.end(), segments.begin(), segments.end());
    log::info(log::kAppTarget, "recorder stopped for the update",
              {{"game_id", rec.game_id}, {"segments", segments.size()}});
  }
}

runtime::Task<ClientLook> look_at_client(LiveRecorderState& st, LivePeers& peers) {
  std::optional<std::string> phase;
  if (!st.client && peers.locator) {
    // The search reads the lockfiles: on the blocking pool.
    auto connect = runtime::blocking([&peers] { return league::lcu_connect(*peers.locator, peers.client_root); });
    if (auto c = co_await std::move(connect)) st.client.emplace(std::move(*c));
  }
  if (st.client) {
    auto p = co_await st.client->gameflow_phase();
    if (p)
      phase = std::move(*p);
    else
      st.client.reset();
  }
  std::optional<recordings::LiveSession> session;
  if (st.client && (phase_is(phase, league::Phase::InProgress) ||
                    (st.replays && phase_is(phase, league::Phase::WatchInProgress)))) {
    auto s = co_await st.client->game_session();
    if (s && *s)
      session = recordings::LiveSession{static_cast<std::uint64_t>((*s)->game_id),
                                        static_cast<std::uint64_t>(std::max<std::int64_t>((*s)->queue_id, 0))};
  }
  co_return ClientLook{std::move(phase), session};
}

// The Live Client, built again each round until it can be, and its answers.
runtime::Task<GameLook> look_at_game(LiveRound& r, const std::optional<std::string>& phase) {
  auto& st = r.st;
  auto& peers = r.peers;
  if (!st.live) {
    auto made = league::LocalClient::create(peers.live_base, peers.live_timeout, peers.live_root);
    if (made) {
      st.live.emplace(std::move(*made));
      st.live_failed = false;
    } else if (!st.live_failed) {
      st.live_failed = true;
      log::error(log::kAppTarget, "loopback client", {{"error", league::local_error_text(made.error())}});
    }
  }
  // The game's polls and its footage share one timeline: wall-clock labels on monotonic time,
  // mapped at its first in-game round.
  if (!st.labels) st.labels = runtime::WallLabels::now(r.clock);
  const auto round_start = st.labels->label(r.clock.steady());
  std::optional<double> game_time;
  std::string poll_error = "loopback client";
  if (st.live) {
    auto stats = co_await league::game_stats(*st.live);
    if (stats)
      game_time = stats->game_time;
    else
      poll_error = league::local_error_text(stats.error());
  }
  if (game_time) {
    st.failed_polls = 0;
  } else {
    if (phase_is(phase, league::Phase::InProgress) && st.failed_polls == kLivePollsBeforeWarning)
      log::warn(log::kAppTarget, "live client not answering during the game", {{"error", poll_error}});
    if (st.failed_polls < std::numeric_limits<std::uint32_t>::max()) ++st.failed_polls;
  }
  const auto wall_ms = (round_start + st.labels->label(r.clock.steady())) / 2;
  std::optional<json::Json> events;
  std::optional<std::string> active;
  if (game_time && st.live) {
    auto e = co_await st.live->get_json<json::Json>(std::string(league::kEventDataPath));
    if (e) events = std::move(*e);
    auto a = co_await st.live->get_json<std::string>(std::string(league::kActivePlayerNamePath));
    if (a) active = std::move(*a);
  }
  co_return GameLook{game_time, std::move(events), std::move(active), wall_ms};
}

// The round's effective phase and session, and the outcome a new ranked game opens.
void settle_phase(LiveRound& r, const ClientLook& client, const std::optional<double>& game_time) {
  auto& st = r.st;
  auto& peers = r.peers;
  const auto& phase = client.phase;
  const auto& session = client.session;
  r.phase = phase;
  if (st.replays && game_time && !phase_is(phase, league::Phase::InProgress))
    r.phase = std::string(league::phase_text(league::Phase::WatchInProgress));
  r.session = session;
  if (!r.session && st.replays && phase_is(r.phase, league::Phase::WatchInProgress))
    r.session = recordings::LiveSession{kWatchedGameId, kWatchedQueueId};

  // A game that is over keeps the outcome saved at its end, also while its end screen lingers.
  if (r.session && in_match(r.phase) &&
      live_ranked_queue(r.session->queue_id) && st.track.over != r.session->game_id &&
      (!st.outcome.open || st.outcome.game_id != static_cast<std::int64_t>(r.session->game_id))) {
    save_closed(peers, capture::new_outcome(st.outcome, outcome_context(outcome_peers(peers),
                                                                         static_cast<std::int64_t>(r.session->game_id),
                                                                         static_cast<std::int64_t>(r.session->queue_id))));
  }
}

// The game time noted, and the players' champions read once a game is followed.
runtime::Task<void> note_game_time(LiveRound& r, const std::optional<double>& game_time) {
  auto& st = r.st;
  if (game_time) {
    if (st.outcome.open) st.outcome.open->game_s = std::round(*game_time * 10) / 10;
    r.status.with([&](Status& s) { s.live_seen_at = r.now; });
  }
  if (!st.replays && r.phase && !in_match(r.phase) && !st.track.game) st.players.clear();
  if (game_time && st.players.empty() && (st.track.game || r.session) && st.live) {
    auto list = co_await st.live->get_json<json::Json>(std::string(league::kPlayerListPath));
    if (list) st.players = league::players_by_name(*list);
  }
}

// The live session for the rest of the program.
void publish_live_session(LiveRound& r, const GameLook& look) {
  auto& st = r.st;
  const auto& game_time = look.game_time;
  const auto& events = look.events;
  const auto& active = look.active;
  league::LiveObservation obs;
  obs.game_time = game_time;
  if (r.session) obs.queue_id = static_cast<std::int64_t>(r.session->queue_id);
  obs.phase = r.phase.value_or("");
  obs.now = r.now;
  if (active) {
    auto it = st.players.find(league::player_key(*active));
    if (it != st.players.end()) obs.champion = it->second;
  }
  obs.ended = events && league::game_ended(*events);
  r.peers.live_session->publish(league::live_session_step(st.session, obs));
}

// A restart the controls asked for: the recorder stops, its footage is kept and the game is
// armed again, so the next round starts a new one.
runtime::Task<void> restart_recorder(LiveRound& r) {
  auto& st = r.st;
  st.restart_wanted = false;
  if (st.recording) {
    auto rec = std::move(*st.recording);
    st.recording.reset();
    auto shared = rec.recorder.shared();
    auto segments = co_await stop_job(std::move(rec.recorder));
    r.note_stopped(capture::recorder_stats(*shared));
    st.kept.insert(st.kept.end(), segments.begin(), segments.end());
    st.armed = rec.game_id;
    st.last_start_attempt = 0;
  }
}

// The tracker's step over the round: a game that ended goes to the finish job, one that started
// is armed.
void step_tracker(LiveRound& r, const GameLook& look) {
  auto& st = r.st;
  recordings::LivePoll poll;
  poll.session = r.session;
  poll.game_time = look.game_time;
  poll.phase = r.phase.value_or("");
  poll.player_name = look.active;
  poll.events = look.events;
  poll.wall_ms = look.wall_ms;
  poll.recording = r.recording_on;
  poll.replays = st.replays;
  poll.process_running = look.game_time ? false : r.peers.folder.gates.game_process();
  auto step = recordings::observe_live_poll(st.track, poll);
  if (auto* ended = std::get_if<recordings::FinishedGame>(&step))
    r.hand_over(*ended);
  else if (auto* started = std::get_if<recordings::TrackStarted>(&step))
    r.arm(started->game_id);
}

// A round with no game shown: the live session and the recorder's state say so.
void idle_round(LiveRound& r, const std::optional<std::string>& phase) {
  auto& st = r.st;
  if (!st.recording) st.labels.reset();
  league::LiveObservation obs;
  obs.phase = phase.value_or("");
  obs.now = r.now;
  r.peers.live_session->publish(league::live_session_step(st.session, obs));
  capture::HealthInput in;
  in.video = r.recording_on && current_profile(r.peers.profile).video;
  set_recorder_state(r.status, st.last_state, capture::capture_health(in), std::nullopt, [&r] { r.changed(); });
}

// The recorder's controls while the game tells its time: the cost probe and the strain check,
// either of which may ask for a restart.
void watch_recorder_controls(LiveRound& r, double game_time) {
  auto& st = r.st;
  auto& shared = *st.recording->recorder.shared();
  const auto controls = control_peers(r.peers);
  cost_watch(controls, st.controls, shared, game_time, st.track.game ? st.track.game->moments.size() : 0,
             st.restart_wanted);
  strain_check(controls, st.controls, shared, game_time, st.outcome, st.restart_wanted);
}

// Every checkpoint period while recording: the game's index saved as it stands, and the footage
// trimmed.
void checkpoint_round(LiveRound& r) {
  auto& st = r.st;
  if (st.track.game) r.checkpoint(*st.track.game);
  const auto label_now = st.labels ? st.labels->label(r.clock.steady()) : r.clock.unix_millis();
  in_game_trim(control_peers(r.peers), st.recording->folder, *st.recording->recorder.shared(),
               st.track.game ? &*st.track.game : nullptr, label_now);
}

// Whether the round looks for the game's window: no capture runs, or the one that ran has ended
// by itself (its window closed, its display stopped answering) while the game goes on. The end
// is told once; a cause the capture gave is told as its error.
bool capture_wanted(LiveRound& r) {
  auto& st = r.st;
  if (!st.recording) return true;
  if (!st.recording->recorder.shared()->ended.load()) return false;
  if (!st.ended_seen) {
    st.ended_seen = true;
    log::info(log::kAppTarget, "capture ended before the game", {{"game_id", st.recording->game_id}});
  }
  return true;
}

// A round with a game shown: the game looked at, the tracker stepped, the capture started (or
// started again after its window went away), checkpointed and watched.
runtime::Task<void> in_game_round(LiveRound& r, const ClientLook& client) {
  auto& st = r.st;
  const GameLook look = co_await look_at_game(r, client.phase);
  const auto& game_time = look.game_time;
  settle_phase(r, client, game_time);
  co_await note_game_time(r, game_time);
  publish_live_session(r, look);

  if (st.recording && game_time) watch_recorder_controls(r, *game_time);

  if (st.restart_wanted) co_await restart_recorder(r);

  step_tracker(r, look);

  if (st.armed && capture_wanted(r) && r.mono - st.last_start_attempt >= kCaptureRetryS) co_await r.start_capture();

  if (st.recording && r.now % kCheckpointEveryS == 0) checkpoint_round(r);

  r.watch_health();
  r.report_state();
  r.report_game();
}

}  // namespace

bool replays_wanted(const platform::System& system) { return system.env("TVL_RECORD_REPLAYS") == std::optional<std::string>("1"); }

runtime::Duration live_round_pause(RoundKind kind) {
  return kind == RoundKind::Idle ? runtime::Duration(kLiveRoundPause + kLiveIdleExtraPause) : runtime::Duration(kLiveRoundPause);
}

runtime::Task<RoundKind> live_round(LiveRecorderState& st, LivePeers& peers) {
  LiveRound r{st, peers, *peers.folder.status, *peers.folder.clock, 0, std::nullopt, std::nullopt, false};

  if (peers.folder.gates.installing_update()) {
    co_await stop_for_update(st);
    co_return RoundKind::Update;
  }

  const ClientLook client = co_await look_at_client(st, peers);
  const auto& phase = client.phase;
  r.recording_on = peers.profile.settings->with([](const Settings& s) { return s.recording; });
  r.now = r.clock.unix_seconds();
  r.mono = std::chrono::duration_cast<std::chrono::seconds>(r.clock.steady().time_since_epoch()).count();

  if (!in_match(phase) && st.outcome.open && !st.outcome.open->armed)
    save_closed(peers, capture::outcome_stage(st.outcome, "not armed"));

  if ((!phase || phase_is(phase, league::Phase::None) || phase_is(phase, league::Phase::Lobby)) && !st.track.game) {
    idle_round(r, phase);
    co_return RoundKind::Idle;
  }
  co_await in_game_round(r, client);
  co_return RoundKind::InGame;
}

runtime::Task<void> live_game_recorder(LivePeers peers) {
  LiveRecorderState st;
  st.replays = replays_wanted(*peers.system);
  st.mask = user_names(*peers.system);
  // The task never ends, so its state outlives the close.
  if (peers.at_exit) peers.at_exit->set(peers.folder.shell->executor(), [&st] { return close_recording_at_exit(st); });
  // A failed round is followed by the pause of an in-game round.
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "live-game round failed",
                          .period = live_round_pause(RoundKind::InGame), .first = kLiveRoundPause,
                          .level = log::Level::Error};
  auto loop = runtime::run_periodic(*peers.folder.clock, std::move(every), [&]() -> runtime::Task<runtime::Next> {
    co_return live_round_pause(co_await live_round(st, peers));
  });
  co_await std::move(loop);
}

void start_live_recorder(LivePeers peers, const std::string& local_root, OwnedCapturePaths paths) {
  peers.client_root = local_root;
  peers.live_root = local_root;
  // Without the machine's desktop no path is given, and every start fails with a text.
  if (paths.gpu && paths.library) {
    peers.paths = capture::CapturePaths{paths.gpu.get(), paths.library.get()};
    peers.owned_paths = {std::move(paths.gpu), std::move(paths.library)};
  }
  auto& shell = *peers.folder.shell;
  peers.at_exit = std::make_shared<RecordingAtExit>();
  shell.manage(peers.at_exit);
  runtime::spawn(shell.executor(), "live-game recorder", live_game_recorder(std::move(peers)));
}

}  // namespace tvl::tasks
