#pragma once
// One round of the live-game recorder at work on its recording: what the round has settled (the
// effective phase and session, the clock's readings) and what it does to the recording: arm the
// game, start the capture (again into the same recording when its window went away), checkpoint
// the index, watch the capture's health and hand a game that ended to the finish job. The round's
// looks at the League client and the game, and the order of its steps, are in live_recorder.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/outcome.hpp"
#include "league/phase.hpp"
#include "recordings/live_moments.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "state/status.hpp"
#include "tasks/live_recorder.hpp"
#include "tasks/recording_outcome.hpp"

namespace tvl::tasks {

// Whether the client's phase (none while it is not reached) is `p`.
bool phase_is(const std::optional<std::string>& phase, league::Phase p);
// Whether the client's phase is one of a game under way.
bool in_match(const std::optional<std::string>& phase);
// The seconds of the clock's monotonic time since `since`.
double live_seconds_since(runtime::Clock& clock, runtime::Instant since);
OutcomePeers outcome_peers(const LivePeers& peers);
// A capture outcome that a new one or a stage closed, saved with the others.
void save_closed(const LivePeers& peers, const std::optional<capture::ClosedOutcome>& closed);

struct LiveRound {
  LiveRecorderState& st;                  // the task's state
  LivePeers& peers;                       // what the task works with
  runtime::Locked<state::Status>& status;  // the peers' status
  runtime::Clock& clock;                  // the peers' clock
  std::int64_t now = 0;                            // the wall clock's whole seconds at the round's start
  std::optional<std::string> phase;                // effective
  std::optional<recordings::LiveSession> session;  // effective
  bool recording_on = false;                       // the recording setting, read at the round's start
  // Whole seconds of monotonic time: the retry, grace and stall timers run on it, so a step of
  // the wall clock neither holds a retry back for an hour nor makes a stall of it.
  std::int64_t mono = 0;

  // The pages told that the status changed.
  void changed() const;
  // A game ended for the tracker: everything goes to the finish job.
  void hand_over(recordings::FinishedGame& ended);
  // Why the recorder of a game that ended stops, as the log and the outcome tell it.
  const char* stop_reason() const;
  // The last counters, encoder and error of the game's recorder noted in its outcome; answers
  // the counters, from which the finish counts what came after.
  std::optional<capture::RecorderStats> note_last_stats(const std::optional<LiveRecording>& rec);
  // The capture's running time added to the outcome, its clock stopped.
  void stop_capture_clock();
  // Makes the game's folder (or finds it). One that cannot be made is told once for the game,
  // with the cause, and that is the capture's error until it can.
  bool folder_ready(std::int64_t game_id, const std::filesystem::path& folder);
  // A game the tracker started: its folder and index made ready, the footage from before kept,
  // its outcome opened, and the capture due at the next look.
  void arm(std::uint64_t game);
  // One try at the armed game's capture; a failure is the status's capture error.
  runtime::Task<void> start_capture();
  // A capture that has just started becomes the game's; answers the one it takes over from, whose
  // window went away while the game goes on (closed, or on a display that stopped answering).
  std::optional<LiveRecording> install(LiveRecording started);
  // The capture a new one took over from is stopped and its footage kept, the gap up to the new
  // one listed as a hole, so the recording goes on as one.
  runtime::Task<void> resume_from(LiveRecording ended);
  // The counters of a recorder that gives way go into the outcome, as at a restart.
  void note_stopped(const capture::RecorderStats& stats);
  // The game's index saved as it stands; a failure told when its cause changes.
  void checkpoint(const recordings::TrackedGame& game);
  // The running capture's error, frames and frame rate read, and its encoder told once.
  void watch_health();
  // The recorder's state for the status and the outcome.
  void report_state();
  // The game recorded and its moments for the status.
  void report_game();
};

}  // namespace tvl::tasks
