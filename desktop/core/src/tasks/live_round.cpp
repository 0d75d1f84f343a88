/*
 * Carries one game's recording through a round. `arm` prepares the folder, the index and the
 * outcome and sets `st.armed`, which `start_capture` relies on; `install` puts the new recorder
 * into `st.recording`, from where `checkpoint` and `watch_health` read it until `hand_over` moves
 * it into a finish request. What must outlast a round sits in `st`, so a step that takes something
 * out of it also has to clear it. Starting a capture, finishing a game and saving holes go through
 * `runtime::blocking`, while checkpoints and the index written at arming are saved inside the
 * round itself.
 */
#include "tasks/live_round.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/index_room.hpp"
#include "recordings/spans.hpp"
#include "recordings/store.hpp"
#include "runtime/periodic.hpp"
#include "shell/shell.hpp"
#include "tasks/finish_recording.hpp"
#include "tasks/game_so_far.hpp"
#include "tasks/work_guard.hpp"

namespace tvl::tasks {

using state::Status;

namespace fs = std::filesystem;

namespace {

constexpr auto kFrameWindow = std::chrono::seconds(10);
// Shared by the status text and the outcome's failed start; the error kind is appended to it.
constexpr std::string_view kFolderNotMade = "capture failed to start: recording folder not made: ";

// Named by the game id alone, so a game armed again after a restart finds its earlier footage in
// the same folder.
fs::path game_folder(const LivePeers& peers, std::int64_t game_id) {
  return peers.folder.recordings_dir() / std::to_string(game_id);
}

// What a finish still owes, tried again through the periodic runner: the pause doubles after
// each try up to its ceiling; a try that throws is logged and the next comes after the ceiling.
runtime::Task<void> settle_owed(const FolderPeers& peers, FinishOwed& owed) {
  // Counts the tries made here, not the one in `finish_job`: the first pause is `after(0)`, the
  // one after the first failed try `after(1)`.
  std::uint32_t tries = 0;
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "recording not finished",
                          .period = kFinishRetry.ceiling, .first = kFinishRetry.after(0),
                          .level = log::Level::Error};
  // The lambda holds `tries`, `peers` and `owed` by reference. That works because the loop is
  // awaited below, and `finish_job` keeps the last two in its own frame while it awaits this.
  auto loop = runtime::run_periodic(*peers.clock, std::move(every), [&]() -> runtime::Task<runtime::Next> {
    ++tries;
    // The guard is taken before the work is queued and lives in its closure, so the program counts
    // as busy while the try waits for a thread as well as while it runs.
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
  // Copied before the request is moved into the blocking work, because settling what is owed still
  // needs them afterwards.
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
  // Held from the load to the save, so another holder of this lock cannot write the index in
  // between and have its change overwritten.
  std::lock_guard lock(recordings::recording_store_lock());
  auto saved = recordings::load_recording(folder);
  if (!saved) return;
  saved->holes = recordings::pair_holes(recordings::concat_pairs(recordings::hole_pairs(saved->holes), holes));
  (void)recordings::save_recording_or_log(*saved, folder, "recording resumed");
}

std::string masked(const LiveRecorderState& st, std::string_view text) {
  return capture::clean_report_text(text, st.mask.profile, st.mask.user);
}

// May return an empty name; `watch_health` waits until there is one. On the GPU path
// `encoder_name` is asked first and the recorder's own text is the fallback.
std::string recorder_encoder(const capture::Recorder& recorder) {
  if (recorder.kind() == capture::PathKind::Gpu) {
    auto name = capture::encoder_name(recorder);
    if (!name.empty()) return name;
  }
  return recorder.encoder();
}

// The tracker's record of the game that ended: its anchors, spans and clock go to the finish.
void take_finished_game(FinishRequest& req, recordings::FinishedGame& ended) {
  req.anchors = std::move(ended.anchors);
  req.live_spans = std::move(ended.spans);
  req.clock = recordings::Clock{ended.offset_ms, ended.synced};
  req.game_id = static_cast<std::int64_t>(ended.game_id);
}

}  // namespace

// A missing phase matches no phase, so a caller that treats it specially has to test for it first,
// as `stop_reason` does.
bool phase_is(const std::optional<std::string>& phase, league::Phase p) {
  return phase && league::phase_from(*phase) == p;
}

bool in_match(const std::optional<std::string>& phase) { return phase && league::in_match(league::phase_from(*phase)); }

// Keeps the fraction of a second, unlike the whole seconds in `mono`, so rates and capture times
// are not rounded.
double live_seconds_since(runtime::Clock& clock, runtime::Instant since) {
  return std::chrono::duration<double>(clock.steady() - since).count();
}

OutcomePeers outcome_peers(const LivePeers& peers) {
  return {peers.folder.data_dir, peers.profile, peers.registry, peers.locator, peers.system};
}

// An empty `closed` means that no outcome was closed, and nothing is written.
void save_closed(const LivePeers& peers, const std::optional<capture::ClosedOutcome>& closed) {
  if (closed) save_outcome(peers.folder.data_dir, *peers.folder.clock, closed->first, closed->second);
}

void LiveRound::changed() const { emit_changed(*peers.folder.shell); }

// Recording turned off wins over the phase. A missing phase and InProgress both read as "game
// over"; another phase means the player left.
const char* LiveRound::stop_reason() const {
  if (!recording_on) return "turned off";
  return !phase || phase_is(phase, league::Phase::InProgress) ? "game over" : "left the game";
}

// Clearing the clock makes a second call do nothing, so a run's seconds enter the outcome once,
// whether a replacement or the game's end comes first.
void LiveRound::stop_capture_clock() {
  if (!st.capture_clock) return;
  capture::add_capture_seconds(st.outcome, live_seconds_since(clock, *st.capture_clock));
  st.capture_clock.reset();
}

// Returns the same snapshot that was noted in the outcome; `hand_over` passes it to the finish job
// as `stats_baseline`. Without a recorder it returns none, and a clock still running is counted
// all the same.
std::optional<capture::RecorderStats> LiveRound::note_last_stats(const std::optional<LiveRecording>& rec) {
  std::optional<capture::RecorderStats> baseline;
  if (rec) {
    auto encoder = masked(st, recorder_encoder(rec->recorder));
    std::optional<std::string> error;
    if (auto e = rec->recorder.shared()->last_error.get()) error = masked(st, *e);
    auto stats = capture::recorder_stats(rec->recorder);
    capture::note_stats(st.outcome, stats, encoder, error);
    baseline = stats;
  }
  stop_capture_clock();
  return baseline;
}

// The order matters: the last stats are noted while the recorder is still here and before the
// outcome is closed, and the recorder moves into the request after its frames, stats and folder
// have been read.
void LiveRound::hand_over(recordings::FinishedGame& ended) {
  std::optional<LiveRecording> rec = std::move(st.recording);
  // Moving out of an optional leaves it engaged with a moved-from value, so without this reset
  // later rounds would still see a recording.
  st.recording.reset();
  st.armed.reset();
  st.labels.reset();
  // Tagging needs the champions, so it comes before the player map is cleared for the next game.
  auto moments = recordings::tag_moments(ended.moments, st.players);
  st.players.clear();
  const std::uint64_t frames = rec ? rec->recorder.shared()->frames_taken.load() : 0;
  const char* reason = stop_reason();
  log::info(log::kAppTarget, "recorder stopped",
            {{"game_id", ended.game_id}, {"reason", reason}, {"frames", frames}, {"moments", moments.size()}});

  FinishRequest req;
  req.stats_baseline = note_last_stats(rec);
  const auto game_id = static_cast<std::int64_t>(ended.game_id);
  std::optional<capture::ClosedOutcome> closed;
  // An open outcome of another game is left open; the request then carries this game's id and no
  // outcome.
  if (st.outcome.open && st.outcome.game_id == game_id) closed = capture::outcome_stage(st.outcome, reason);
  req.outcome_game_id = closed ? closed->first : game_id;
  if (closed) req.outcome = std::move(closed->second);
  req.folder_peers = peers.folder;
  // Leaves `kept` empty, so the next game does not inherit this one's segments.
  req.closed_segments = std::exchange(st.kept, {});
  take_finished_game(req, ended);
  req.moments = std::move(moments);
  req.folder = rec ? rec->folder : game_folder(peers, game_id);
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

// When this returns false, `st.folder_error` holds the cause, and `start_capture` dereferences it
// on that promise. The status is set at every failure, the log written when the cause changes; a
// success clears the cause, so a later failure is logged again.
bool LiveRound::folder_ready(std::int64_t game_id, const fs::path& folder) {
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

void LiveRound::arm(std::uint64_t game) {
  const auto game_id = static_cast<std::int64_t>(game);
  auto folder = game_folder(peers, game_id);
  st.folder_error.reset();
  const bool ready = folder_ready(game_id, folder);
  // Replaces whatever `kept` held with the footage found on disk; without a folder the list starts
  // empty.
  st.kept = ready ? recordings::footage_on_disk(folder, peers.segment_ms) : std::vector<recordings::Segment>{};
  if (!st.kept.empty())
    log::info(log::kAppTarget, "recording resumed: footage from before is kept",
              {{"game_id", game_id}, {"segments", st.kept.size()}});
  if (ready) {
    std::lock_guard lock(recordings::recording_store_lock());
    auto rec = recordings::load_recording(folder).value_or(recordings::new_recording(game_id));
    rec.game_id = game_id;
    // The list on disk wins over the one in the index, and the flags below overwrite what an
    // earlier run may have left there.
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
  // The outcome may already be open for this game and is then reused. Otherwise a new one is
  // opened, and the one it displaces, if there is one, is saved.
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
  // Set even when the folder could not be made: `start_capture` tries the folder again at each
  // attempt.
  st.armed = game_id;
  st.armed_at = mono;
  st.last_start_attempt = 0;
  // Without the check this would wipe the folder error that `folder_ready` has just put there.
  if (ready) status.with([](Status& s) { s.captureError.reset(); });
}

// Needs `st.armed` to be set. A failure is noted in the outcome at each attempt, but logged when
// its text differs from the last one told.
runtime::Task<void> LiveRound::start_capture() {
  // Stamped before anything is awaited, so the retry pause runs from the start of an attempt,
  // however long it takes.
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
    // The closure owns copies of the paths, the config and the profile; `system` and the config's
    // clock stay pointers and must outlive the start.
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
      // The new capture already runs when the old one is taken out and stopped, which keeps the
      // gap in the footage short.
      auto ended = install(LiveRecording{std::move(*started), game_id, folder});
      if (ended) co_await resume_from(std::move(*ended));
    } else {
      error = started.error().text();
    }
  } else {
    // A profile without video goes the way of a failed start, so the status and the outcome say
    // why there is no footage.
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

// Returns the recording it displaced, not yet stopped; the caller has to stop it and keep its
// segments, as `resume_from` does.
std::optional<LiveRecording> LiveRound::install(LiveRecording started) {
  std::optional<LiveRecording> ended;
  if (st.recording) ended.emplace(std::move(*st.recording));
  // Must come before the resets below: it folds the old run's counts into the outcome and adds its
  // seconds before `capture_clock` is overwritten.
  if (ended) note_stopped(capture::recorder_stats(ended->recorder));
  st.capture_clock = clock.steady();
  status.with([](Status& s) { s.captureError.reset(); });
  st.capture_started_at = mono;
  st.last_frames = 0;
  // The new recorder has no frames yet, so its stall time is measured from its start.
  st.last_frame_advance = mono;
  st.window_frames = 0;
  st.window_start = clock.steady();
  st.ended_seen = false;
  st.recording.emplace(std::move(started));
  return ended;
}

runtime::Task<void> LiveRound::resume_from(LiveRecording ended) {
  // Read before the old recorder is stopped; otherwise the time the stop takes would be added to
  // the gap.
  const auto resumed_ms = st.labels ? st.labels->label(clock.steady()) : clock.unix_millis();
  auto holes = recordings::hole_pairs(ended.recorder.shared()->holes.get());
  auto segments = co_await stop_job(std::move(ended.recorder));
  std::int64_t footage_end = 0;
  for (const auto& seg : segments) footage_end = std::max(footage_end, seg.end_ms);
  st.kept.insert(st.kept.end(), segments.begin(), segments.end());
  // With the last segment ending at 60000 and the new capture at 62500, the hole is 60000 to
  // 62500. If the old footage reaches past the resume there is no hole, and an end of 0 means that
  // no segment gives one.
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

// The final stats are noted first, because folding works on the last run noted.
void LiveRound::note_stopped(const capture::RecorderStats& stats) {
  capture::note_stats(st.outcome, stats, std::nullopt, std::nullopt);
  capture::fold_last_run(st.outcome);
  stop_capture_clock();
}

// Needs a running recording. The list is built anew each time from a copy of `kept` plus the
// recorder's closed segments, so `kept` stays whole for the next checkpoint and the finish.
void LiveRound::checkpoint(const recordings::TrackedGame& game) {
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

void LiveRound::watch_health() {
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
    // Set again each round while the recorder holds an error, though the log has it once.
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
  // The window lasts at least ten seconds and is divided by its real length: 600 frames in 10.5
  // seconds give about 57.1.
  if (clock.steady() - *st.window_start >= kFrameWindow) {
    const double secs = live_seconds_since(clock, *st.window_start);
    // The counts are unsigned, so a count below the window's start would wrap to a huge rate; it
    // gives 0 instead.
    st.fps = frames >= st.window_frames ? static_cast<double>(frames - st.window_frames) / secs : 0;
    st.window_frames = frames;
    st.window_start = clock.steady();
  }
  if (!st.encoder_logged) {
    auto name = recorder_encoder(st.recording->recorder);
    // Waits for a first frame, so an encoder that was named but has taken nothing is not reported
    // as in use.
    if (!name.empty() && frames > 0) {
      st.encoder_logged = true;
      log::info(log::kAppTarget, "encoder in use", {{"encoder", name}});
      peers.encoder_in_use->set(name);
    }
  }
}

void LiveRound::report_state() {
  capture::HealthInput in;
  in.armed = st.armed.has_value();
  in.armed_s = mono - st.armed_at;
  in.error = status.with([](const Status& s) { return s.captureError; });
  // Counts from the later of the two times: at 500, with the last frame at 420 and the capture
  // started at 480, the stall is 20 seconds.
  in.stall_s = mono - std::max(st.last_frame_advance, st.capture_started_at);
  in.fps = st.fps;
  in.video = recording_on && current_profile(peers.profile).video;
  // A recorder that ended by itself stays in `st.recording`, so its presence alone does not mean
  // that it runs.
  in.alive = st.recording && !st.recording->recorder.shared()->ended.load();
  in.fullscreen = st.fullscreen;
  auto health = capture::capture_health(in);
  if (st.armed) capture::note_state(st.outcome, capture::status_text(health), {st.mask.profile, st.mask.user});
  set_recorder_state(status, st.last_state, health, st.armed, [this] { changed(); });
}

void LiveRound::report_game() {
  std::optional<std::int64_t> game;
  std::uint64_t moments = 0;
  if (st.track.game) {
    game = static_cast<std::int64_t>(st.track.game->game_id);
    moments = st.track.game->moments.size();
  }
  // Compares and writes in one `with` call, then tells the pages after it returns, and only if the
  // game or its moment count changed.
  bool differs = status.with([&](Status& s) {
    if (s.recordingGame == game && s.moments == moments) return false;
    s.recordingGame = game;
    s.moments = moments;
    return true;
  });
  if (differs) changed();
}

}  // namespace tvl::tasks
