#include "tasks/live_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/system.hpp"
#include "recordings/index_room.hpp"
#include "recordings/spans.hpp"
#include "recordings/store.hpp"
#include "runtime/periodic.hpp"
#include "shell/shell.hpp"
#include "state/status.hpp"
#include "tasks/finish_recording.hpp"
#include "tasks/game_so_far.hpp"
#include "tasks/recording_outcome.hpp"
#include "tasks/work_guard.hpp"

namespace tvl::tasks {

using state::Settings;
using state::Status;

namespace fs = std::filesystem;

namespace {

constexpr auto kFrameWindow = std::chrono::seconds(10);
constexpr std::string_view kFolderNotMade = "capture failed to start: recording folder not made: ";

bool live_ranked_queue(std::uint64_t queue) { return queue == 420 || queue == 440; }

bool phase_is(const std::optional<std::string>& phase, league::Phase p) {
  return phase && league::phase_from(*phase) == p;
}
bool in_match(const std::optional<std::string>& phase) { return phase && league::in_match(league::phase_from(*phase)); }

double live_seconds_since(runtime::Clock& clock, runtime::Instant since) {
  return std::chrono::duration<double>(clock.steady() - since).count();
}

fs::path game_folder(const LivePeers& peers, std::int64_t game_id) {
  return peers.folder.recordings_dir() / std::to_string(game_id);
}

OutcomePeers outcome_peers(const LivePeers& peers) {
  return {peers.folder.data_dir, peers.profile, peers.registry, peers.locator, peers.system};
}

ControlPeers control_peers(const LivePeers& peers) {
  return {peers.folder.shell, peers.folder.clock, peers.folder.data_dir, peers.profile, peers.locator};
}

// What a finish still owes, tried again through the periodic runner: the pause doubles after
// each try up to its ceiling; a try that throws is logged and the next comes after the ceiling.
runtime::Task<void> settle_owed(const FolderPeers& peers, FinishOwed& owed) {
  std::uint32_t tries = 0;
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "recording not finished",
                          .period = kFinishRetry.ceiling, .first = kFinishRetry.after(0),
                          .level = log::Level::Error};
  auto loop = runtime::run_periodic(*peers.clock, std::move(every), [&]() -> runtime::Task<runtime::Next> {
    ++tries;
    auto work = runtime::blocking([&peers, guard = std::make_shared<WorkGuard>(peers.hold_busy()), &owed] {
      settle_finish(peers, owed);
    });
    co_await std::move(work);
    if (owed.settled()) co_return runtime::Next::done();
    co_return kFinishRetry.after(tries);
  });
  co_await std::move(loop);
}

// The finish job, started and never awaited; nothing of it escapes. What it could not save is
// tried again after a growing pause until it is saved or the program ends; each try counts as
// the program's work, as the first did.
runtime::Task<void> finish_job(FinishRequest request) {
  const FolderPeers peers = request.folder_peers;
  std::optional<FinishOwed> owed;
  try {
    auto work = runtime::blocking([r = std::move(request)]() mutable { return finish_recording(std::move(r)); });
    owed = co_await std::move(work);
  } catch (const std::exception& e) {
    log::error(log::kAppTarget, "recording not finished", {{"error", e.what()}});
    co_return;
  }
  if (!owed->settled()) co_await settle_owed(peers, *owed);
}

// Holes of a recorder that gave way, saved into the game's index at once (blocking): the next
// recorder's checkpoints and the finish keep what the index holds.
void keep_holes(const fs::path& folder, const std::vector<recordings::Pair>& holes) {
  std::lock_guard lock(recordings::recording_store_lock());
  auto saved = recordings::load_recording(folder);
  if (!saved) return;
  saved->holes = recordings::pair_holes(recordings::concat_pairs(recordings::hole_pairs(saved->holes), holes));
  (void)recordings::save_recording_or_log(*saved, folder, "recording resumed");
}

void save_closed(const LivePeers& peers, const std::optional<capture::ClosedOutcome>& closed) {
  if (closed) save_outcome(peers.folder.data_dir, *peers.folder.clock, closed->first, closed->second);
}

std::string masked(const LiveRecorderState& st, std::string_view text) {
  return capture::clean_report_text(text, st.mask.profile, st.mask.user);
}

std::string recorder_encoder(const capture::Recorder& recorder) {
  if (recorder.kind() == capture::PathKind::Gpu) {
    auto name = capture::encoder_name(recorder);
    if (!name.empty()) return name;
  }
  return recorder.encoder();
}

struct Round {
  LiveRecorderState& st;
  LivePeers& peers;
  runtime::Locked<Status>& status;
  runtime::Clock& clock;
  std::int64_t now = 0;
  std::optional<std::string> phase;      // effective
  std::optional<recordings::LiveSession> session;  // effective
  bool recording_on = false;
  // Whole seconds of monotonic time: the retry, grace and stall timers run on it, so a step of
  // the wall clock neither holds a retry back for an hour nor makes a stall of it.
  std::int64_t mono = 0;

  void changed() const { emit_changed(*peers.folder.shell); }

  // A game ended for the tracker: everything goes to the finish job.
  void hand_over(recordings::FinishedGame& ended) {
    std::optional<LiveRecording> rec = std::move(st.recording);
    st.recording.reset();
    st.armed.reset();
    st.labels.reset();
    auto moments = recordings::tag_moments(ended.moments, st.players);
    st.players.clear();
    auto kept = std::exchange(st.kept, {});
    const std::uint64_t frames = rec ? rec->recorder.shared()->frames_taken.load() : 0;
    const char* reason = !recording_on                                   ? "turned off"
                         : (!phase || phase_is(phase, league::Phase::InProgress)) ? "game over"
                                                                          : "left the game";
    log::info(log::kAppTarget, "recorder stopped",
              {{"game_id", ended.game_id}, {"reason", reason}, {"frames", frames}, {"moments", moments.size()}});

    std::optional<capture::RecorderStats> baseline;
    if (rec) {
      auto encoder = masked(st, recorder_encoder(rec->recorder));
      std::optional<std::string> error;
      if (auto e = rec->recorder.shared()->last_error.get()) error = masked(st, *e);
      auto stats = capture::recorder_stats(rec->recorder);
      capture::note_stats(st.outcome, stats, encoder, error);
      baseline = stats;
    }
    if (st.capture_clock) {
      capture::add_capture_seconds(st.outcome, live_seconds_since(clock, *st.capture_clock));
      st.capture_clock.reset();
    }
    std::optional<capture::ClosedOutcome> closed;
    if (st.outcome.open && st.outcome.game_id == static_cast<std::int64_t>(ended.game_id))
      closed = capture::outcome_stage(st.outcome, reason);

    const auto game_id = static_cast<std::int64_t>(ended.game_id);
    FinishRequest req;
    req.folder_peers = peers.folder;
    req.outcome_game_id = closed ? closed->first : game_id;
    if (closed) req.outcome = std::move(closed->second);
    req.closed_segments = std::move(kept);
    req.anchors = std::move(ended.anchors);
    req.live_spans = std::move(ended.spans);
    req.clock = recordings::Clock{ended.offset_ms, ended.synced};
    req.moments = std::move(moments);
    req.folder = rec ? rec->folder : game_folder(peers, game_id);
    req.game_id = game_id;
    req.stats_baseline = baseline;
    req.mask = st.mask;
    if (rec) req.recorder.emplace(std::move(rec->recorder));
    // Counted before the job starts, so every other task sees the work from the game's end; the
    // game is no longer shown as recorded, so the job's own live cut is not held back by it.
    req.guard = peers.folder.hold_busy();
    status.with([&](Status& s) {
      s.busy_until = now + kBusyAfterGameS;
      s.recordingGame.reset();
      s.moments = 0;
    });
    changed();
    runtime::spawn(peers.folder.shell->executor(), "finish recording", finish_job(std::move(req)));
  }

  // Makes the game's folder (or finds it). One that cannot be made is told once for the game,
  // with the cause, and that is the capture's error until it can.
  bool folder_ready(std::int64_t game_id, const fs::path& folder) {
    const auto ec = files::make_private_folders(folder);
    if (!ec) {
      st.folder_error.reset();
      return true;
    }
    const auto kind = files::io_kind_name(ec);
    if (st.folder_error != kind) {
      log::warn(log::kAppTarget, "recording folder not made", {{"game_id", game_id}, {"error", kind}});
      st.folder_error = kind;
    }
    status.with([&](Status& s) { s.captureError = std::string(kFolderNotMade) + kind; });
    return false;
  }

  void arm(std::uint64_t game) {
    const auto game_id = static_cast<std::int64_t>(game);
    auto folder = game_folder(peers, game_id);
    st.folder_error.reset();
    const bool ready = folder_ready(game_id, folder);
    st.kept = ready ? recordings::footage_on_disk(folder, peers.segment_ms) : std::vector<recordings::Segment>{};
    if (!st.kept.empty())
      log::info(log::kAppTarget, "recording resumed: footage from before is kept",
                {{"game_id", game_id}, {"segments", st.kept.size()}});
    if (ready) {
      std::lock_guard lock(recordings::recording_store_lock());
      auto rec = recordings::load_recording(folder).value_or(recordings::new_recording(game_id));
      rec.game_id = game_id;
      rec.segments = st.kept;
      rec.cutting = false;
      rec.awaiting_moments = false;
      rec.recording = true;
      (void)recordings::save_recording_or_log(rec, folder, "recording armed");
    }
    st.controls = {};
    st.encoder_logged = false;
    st.last_error.reset();
    st.fullscreen = game_fullscreen(peers.locator);
    log::info(log::kAppTarget, "recorder armed",
              {{"game_id", game_id}, {"phase", phase.value_or("")}, {"fullscreen", st.fullscreen}});
    if (!st.outcome.open || st.outcome.game_id != game_id) {
      auto queue = session ? static_cast<std::int64_t>(session->queue_id) : 0;
      save_closed(peers, capture::new_outcome(st.outcome, outcome_context(outcome_peers(peers), game_id, queue)));
    }
    auto label = masked(st, capture::profile_label(current_profile(peers.profile)));
    if (st.outcome.open) {
      st.outcome.open->armed = true;
      st.outcome.open->fullscreen = st.fullscreen;
      st.outcome.open->profile = label;
    }
    st.armed = game_id;
    st.armed_at = mono;
    st.last_start_attempt = 0;
    if (ready) status.with([](Status& s) { s.captureError.reset(); });
  }

  runtime::Task<void> start_capture() {
    st.last_start_attempt = mono;
    const auto game_id = *st.armed;
    auto folder = game_folder(peers, game_id);
    auto profile = current_profile(peers.profile);
    std::optional<std::string> error;
    if (profile.video && !folder_ready(game_id, folder)) {
      // Told already; no path is tried into a folder that is not there.
      capture::note_start(st.outcome, std::unexpected(std::string(kFolderNotMade) + *st.folder_error));
      co_return;
    }
    if (profile.video) {
      capture::RecordingConfig config{folder, static_cast<std::uint64_t>(peers.segment_ms), kLibraryFps, kLibraryBitrate};
      config.clock = &clock;
      config.labels = st.labels;
      auto work = runtime::blocking([paths = peers.paths, system = peers.system, config, profile] {
        recordings::keep_index_room(config.folder);
        return capture::start_recorder(paths, *system, config, profile);
      });
      auto started = co_await std::move(work);
      if (started) {
        std::string path = started->kind() == capture::PathKind::Gpu ? "gpu" : "library";
        log::info(log::kAppTarget, "capture started",
                  {{"game_id", game_id}, {"profile", capture::profile_label(profile)}, {"path", path}});
        capture::note_start(st.outcome, path);
        auto ended = install(LiveRecording{std::move(*started), game_id, folder});
        if (ended) co_await resume_from(std::move(*ended));
      } else {
        error = started.error().text();
      }
    } else {
      error = "capture failed to start: moments only";
    }
    if (!error) co_return;
    capture::note_start(st.outcome, std::unexpected(masked(st, *error)));
    if (error != st.last_error) {
      log::warn(log::kAppTarget, "capture not started", {{"error", *error}});
      st.last_error = error;
    }
    status.with([&](Status& s) { s.captureError = error; });
  }

  // A capture that has just started becomes the game's; answers the one it takes over from, whose
  // window went away while the game goes on (closed, or on a display that stopped answering).
  std::optional<LiveRecording> install(LiveRecording started) {
    std::optional<LiveRecording> ended;
    if (st.recording) ended.emplace(std::move(*st.recording));
    if (ended) note_stopped(*ended);
    st.capture_clock = clock.steady();
    status.with([](Status& s) { s.captureError.reset(); });
    st.capture_started_at = mono;
    st.last_frames = 0;
    st.last_frame_advance = mono;
    st.window_frames = 0;
    st.window_start = clock.steady();
    st.ended_seen = false;
    st.recording.emplace(std::move(started));
    return ended;
  }

  // The capture a new one took over from is stopped and its footage kept, the gap up to the new
  // one listed as a hole, so the recording goes on as one.
  runtime::Task<void> resume_from(LiveRecording ended) {
    const auto resumed_ms = st.labels ? st.labels->label(clock.steady()) : clock.unix_millis();
    auto holes = recordings::hole_pairs(ended.recorder.shared()->holes.get());
    auto segments = co_await stop_job(std::move(ended.recorder));
    std::int64_t footage_end = 0;
    for (const auto& seg : segments) footage_end = std::max(footage_end, seg.end_ms);
    st.kept.insert(st.kept.end(), segments.begin(), segments.end());
    if (footage_end > 0 && resumed_ms > footage_end) holes.emplace_back(footage_end, resumed_ms);
    if (!holes.empty()) {
      auto work = runtime::blocking([folder = ended.folder, holes] { keep_holes(folder, holes); });
      co_await std::move(work);
    }
    log::info(log::kAppTarget, "capture resumed",
              {{"game_id", ended.game_id},
               {"segments", segments.size()},
               {"gap_ms", footage_end > 0 ? std::max<std::int64_t>(resumed_ms - footage_end, 0) : 0}});
  }

  // The counters of a recorder that gives way go into the outcome, as at a restart.
  void note_stopped(const LiveRecording& rec) {
    capture::note_stats(st.outcome, capture::recorder_stats(rec.recorder), std::nullopt, std::nullopt);
    capture::fold_last_run(st.outcome);
    if (st.capture_clock) {
      capture::add_capture_seconds(st.outcome, live_seconds_since(clock, *st.capture_clock));
      st.capture_clock.reset();
    }
  }

  void checkpoint(const recordings::TrackedGame& game) {
    auto& rec = *st.recording;
    auto segments = st.kept;
    auto closed = capture::closed_segments(rec.recorder);
    segments.insert(segments.end(), closed.begin(), closed.end());
    const auto saved_ok =
        save_game_so_far(rec.folder, rec.game_id, std::move(segments), *rec.recorder.shared(), game, st.players);
    if (!saved_ok) {
      // Told when its cause changes, not at every checkpoint.
      auto error = files::store_error_display(saved_ok.error());
      if (error != st.checkpoint_error)
        log::warn(log::kAppTarget, "recording checkpoint not saved", {{"error", error}});
      st.checkpoint_error = std::move(error);
    } else {
      st.checkpoint_error.reset();
      log::debug(log::kAppTarget, "recording checkpoint", {{"game_id", rec.game_id}, {"at", now}});
    }
  }

  void watch_health() {
    if (!st.recording) {
      st.fps = 0;
      return;
    }
    auto& shared = *st.recording->recorder.shared();
    if (auto e = shared.last_error.get()) {
      if (e != st.last_error) {
        log::warn(log::kAppTarget, "recorder error", {{"error", *e}});
        st.last_error = e;
      }
      status.with([&](Status& s) { s.captureError = e; });
    }
    const auto frames = shared.frames_taken.load();
    if (frames > st.last_frames) {
      st.last_frames = frames;
      st.last_frame_advance = mono;
    }
    // A paused intake is the cost probe's doing, not a stall.
    if (shared.paused.load()) st.last_frame_advance = mono;
    if (!st.window_start) st.window_start = clock.steady();
    if (clock.steady() - *st.window_start >= kFrameWindow) {
      const double secs = live_seconds_since(clock, *st.window_start);
      st.fps = frames >= st.window_frames ? static_cast<double>(frames - st.window_frames) / secs : 0;
      st.window_frames = frames;
      st.window_start = clock.steady();
    }
    if (!st.encoder_logged) {
      auto name = recorder_encoder(st.recording->recorder);
      if (!name.empty() && frames > 0) {
        st.encoder_logged = true;
        log::info(log::kAppTarget, "encoder in use", {{"encoder", name}});
        peers.encoder_in_use->set(name);
      }
    }
  }

  void report_state() {
    capture::HealthInput in;
    in.armed = st.armed.has_value();
    in.armed_s = mono - st.armed_at;
    in.error = status.with([](const Status& s) { return s.captureError; });
    in.stall_s = mono - std::max(st.last_frame_advance, st.capture_started_at);
    in.fps = st.fps;
    in.video = recording_on && current_profile(peers.profile).video;
    in.alive = st.recording && !st.recording->recorder.shared()->ended.load();
    in.fullscreen = st.fullscreen;
    auto health = capture::capture_health(in);
    if (st.armed) capture::note_state(st.outcome, capture::status_text(health), {st.mask.profile, st.mask.user});
    set_recorder_state(status, st.last_state, health, st.armed, [this] { changed(); });
  }

  void report_game() {
    std::optional<std::int64_t> game;
    std::uint64_t moments = 0;
    if (st.track.game) {
      game = static_cast<std::int64_t>(st.track.game->game_id);
      moments = st.track.game->moments.size();
    }
    bool differs = status.with([&](Status& s) {
      if (s.recordingGame == game && s.moments == moments) return false;
      s.recordingGame = game;
      s.moments = moments;
      return true;
    });
    if (differs) changed();
  }
};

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
runtime::Task<GameLook> look_at_game(Round& r, const std::optional<std::string>& phase) {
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
void settle_phase(Round& r, const ClientLook& client, const std::optional<double>& game_time) {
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
runtime::Task<void> note_game_time(Round& r, const std::optional<double>& game_time) {
  auto& st = r.st;
  if (game_time) {
    if (st.outcome.open) st.outcome.open->game_s = std::round(*game_time * 10) / 10;
    r.status.with([&](Status& s) { s.live_seen_at = r.now; });
  }
  if (!st.replays && r.phase && !in_match(r.phase) && !st.track.game) st.players.clear();
  if (game_time && st.players.empty() && (st.track.game || r.session) && st.live) {
    auto list = co_await st.live->get_json<json::Json>(std::string(league::kPlayerListPath));
    if (list) st.players = recordings::players_by_name(*list);
  }
}

// The live session for the rest of the program.
void publish_live_session(Round& r, const GameLook& look) {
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
    auto it = st.players.find(recordings::player_key(*active));
    if (it != st.players.end()) obs.champion = it->second;
  }
  obs.ended = events && league::game_ended(*events);
  r.peers.live_session->publish(league::live_session_step(st.session, obs));
}

// A restart the controls asked for: the recorder stops, its footage is kept and the game is
// armed again, so the next round starts a new one.
runtime::Task<void> restart_recorder(Round& r) {
  auto& st = r.st;
  st.restart_wanted = false;
  if (st.recording) {
    auto rec = std::move(*st.recording);
    st.recording.reset();
    auto shared = rec.recorder.shared();
    auto segments = co_await stop_job(std::move(rec.recorder));
    capture::note_stats(st.outcome, capture::recorder_stats(*shared), std::nullopt, std::nullopt);
    capture::fold_last_run(st.outcome);
    if (st.capture_clock) {
      capture::add_capture_seconds(st.outcome, live_seconds_since(r.clock, *st.capture_clock));
      st.capture_clock.reset();
    }
    st.kept.insert(st.kept.end(), segments.begin(), segments.end());
    st.armed = rec.game_id;
    st.last_start_attempt = 0;
  }
}

// The tracker's step over the round: a game that ended goes to the finish job, one that started
// is armed.
void step_tracker(Round& r, const GameLook& look) {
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
void idle_round(Round& r, const std::optional<std::string>& phase) {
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
void watch_recorder_controls(Round& r, double game_time) {
  auto& st = r.st;
  auto& shared = *st.recording->recorder.shared();
  const auto controls = control_peers(r.peers);
  cost_watch(controls, st.controls, shared, game_time, st.track.game ? st.track.game->moments.size() : 0,
             st.restart_wanted);
  strain_check(controls, st.controls, shared, game_time, st.outcome, st.restart_wanted);
}

// Every checkpoint period while recording: the game's index saved as it stands, and the footage
// trimmed.
void checkpoint_round(Round& r) {
  auto& st = r.st;
  if (st.track.game) r.checkpoint(*st.track.game);
  const auto label_now = st.labels ? st.labels->label(r.clock.steady()) : r.clock.unix_millis();
  in_game_trim(control_peers(r.peers), st.recording->folder, *st.recording->recorder.shared(),
               st.track.game ? &*st.track.game : nullptr, label_now);
}

// Whether the round looks for the game's window: no capture runs, or the one that ran has ended
// by itself (its window closed, its display stopped answering) while the game goes on. The end
// is told once; a cause the capture gave is told as its error.
bool capture_wanted(Round& r) {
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
runtime::Task<void> in_game_round(Round& r, const ClientLook& client) {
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
  Round r{st, peers, *peers.folder.status, *peers.folder.clock, 0, std::nullopt, std::nullopt, false};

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
