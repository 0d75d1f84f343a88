#pragma once
// The live-game recorder task: each round it asks the League client and the game's Live Client
// Data API whether a ranked game runs, publishes the live session, arms the recorder for a ranked
// game, starts the capture (retrying), checkpoints the game's index, keeps the footage under the
// budget, watches the strain, and at the game's end hands everything to the finish job. A thin
// loop around `live_round`, which takes the task's state and its peers, so tests drive whole
// games on the virtual clock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/health.hpp"
#include "capture/outcome.hpp"
#include "capture/recorder.hpp"
#include "league/lcu_client.hpp"
#include "league/live.hpp"
#include "league/live_client.hpp"
#include "league/live_documents.hpp"
#include "league/local.hpp"
#include "recordings/footage.hpp"
#include "recordings/live_moments.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "tasks/folder_peers.hpp"
#include "tasks/hardware.hpp"
#include "tasks/masking.hpp"
#include "tasks/recording_controls.hpp"
#include "tasks/recording_exit.hpp"

namespace tvl::shell {
class Shell;
}
namespace tvl::platform {
class Registry;
class System;
}  // namespace tvl::platform

namespace tvl::tasks {

inline constexpr auto kLiveRoundPause = std::chrono::seconds(1);
inline constexpr auto kLiveIdleExtraPause = std::chrono::seconds(4);
inline constexpr std::int64_t kCaptureRetryS = 3;
inline constexpr std::int64_t kCheckpointEveryS = 30;
// The updater counts the program busy this long after a game's end.
inline constexpr std::int64_t kBusyAfterGameS = 180;
// Failed game-time polls in a row before the warning (logged at the next one).
inline constexpr std::uint32_t kLivePollsBeforeWarning = 10;
// What the library path records at; the GPU path takes its own from the profile.
inline constexpr std::uint32_t kLibraryFps = 30;
inline constexpr std::uint32_t kLibraryBitrate = 8'000'000;
// A watched game without a client session is recorded as this game of this queue.
inline constexpr std::uint64_t kWatchedGameId = 1;
inline constexpr std::uint64_t kWatchedQueueId = 420;

// Whether watched games are recorded too: TVL_RECORD_REPLAYS is exactly "1".
bool replays_wanted(const platform::System& system);

// What the task works with besides its own state.
struct LivePeers {
  FolderPeers folder;    // the pages, the recordings folder, the status and the gates
  ProfilePeers profile;  // the recording profile and the settings it reads
  std::shared_ptr<platform::Registry> registry;  // the Windows version of each outcome
  std::shared_ptr<runtime::Locked<std::optional<std::string>>> encoder_in_use;  // told once a capture encodes
  std::shared_ptr<runtime::Watch<league::LiveSession>> live_session;  // published every round
  league::Locator* locator = nullptr;        // finds the League client and its game window
  const platform::System* system = nullptr;  // the environment and the machine the captures start on
  capture::CapturePaths paths;               // the capture paths a start tries
  std::optional<std::string> client_root;  // the local peer root for the League client; none: built in
  std::string live_base{league::kLiveClientBase};  // the Live Client's address
  std::optional<std::string> live_root;  // the local peer root for the Live Client; none: built in
  std::chrono::milliseconds live_timeout = league::kLiveClientTimeout;  // a Live Client call's limit
  std::int64_t segment_ms = recordings::kSegmentMs;                     // a segment's length
  std::vector<std::shared_ptr<capture::CapturePath>> owned_paths;  // keeps `paths` alive
  std::shared_ptr<RecordingAtExit> at_exit;  // told how the task closes its recording; none: never asked
};

// A capture that runs, with the game it records.
struct LiveRecording {
  capture::Recorder recorder;
  std::int64_t game_id = 0;
  std::filesystem::path folder;
};

// The task's own state; in memory only. Set by the task's rounds (live_recorder.cpp) and the
// round's work on the recording (`LiveRound`, live_round.cpp) unless a line says otherwise.
struct LiveRecorderState {
  std::optional<league::LocalClient> live;  // the Live Client, built again each round until it can be
  bool live_failed = false;  // the last attempt to build the live client failed (logged once)
  bool replays = false;      // watched games are recorded too: set once as the task starts
  std::optional<league::LcuClient> client;  // the League client, found again after a failed answer
  recordings::LiveTrack track;  // the game followed from the live polls: stepped each in-game round
  league::LiveTracker session;  // the live session published to the program: stepped every round
  // The capture that runs: made by a start, taken by the game's end, a restart, an update or the
  // program's end.
  std::optional<LiveRecording> recording;
  // The game's footage of earlier captures (and from before a restart of the program), handed to
  // the finish with the running one's.
  std::vector<recordings::Segment> kept;
  std::optional<std::int64_t> armed;  // the game whose capture is due: set by the tracker's start
  // The game's wall-clock labels on the app clock's monotonic time: its polls and its footage
  // are timed with them. Mapped at the game's first in-game round, dropped once it is over.
  std::optional<runtime::WallLabels> labels;
  // Whole seconds of monotonic time.
  std::int64_t armed_at = 0;            // when the game was armed
  std::int64_t last_start_attempt = 0;  // the last try at a capture; 0 lets the next round try at once
  std::int64_t capture_started_at = 0;  // when the running capture started
  bool ended_seen = false;  // the running capture's end by itself has been told
  // The running capture's start, from which its seconds go into the outcome; none once counted.
  std::optional<runtime::Instant> capture_clock;
  // The frame window over which the frame rate is measured.
  std::uint64_t window_frames = 0;           // the frames taken at its start
  std::optional<runtime::Instant> window_start;
  double fps = 0;                            // the frame rate of the last whole window
  std::uint64_t last_frames = 0;             // the frames taken at the last look
  std::int64_t last_frame_advance = 0;       // monotonic seconds when that count last grew
  std::optional<std::string> last_error;     // the capture's last error told, so each is told once
  std::optional<std::string> folder_error;      // the game folder cannot be made: the cause, told once
  std::optional<std::string> checkpoint_error;  // the last checkpoint's failure, told once
  bool encoder_logged = false;          // the running capture's encoder has been told (once an arming)
  capture::OutcomeTracker outcome;      // the capture outcome of the game, opened as a ranked game shows
  bool fullscreen = false;              // the game's window was full screen when it was armed
  capture::RecorderState last_state = capture::rec::Off{};  // the recorder's state last given to the status
  std::uint32_t failed_polls = 0;       // game-time polls in a row that failed
  league::PlayerMap players;        // each player's champion, read once a game is followed
  bool restart_wanted = false;  // the cost probe or the strain check asks the capture to restart
  RecordingControls controls;   // the cost probe's and the strain check's state for the game
  UserNames mask;               // the user's names, kept out of reported texts: set once as the task starts
};

enum class RoundKind { Idle, InGame, Update };

// One round; the caller sleeps after it (longer after an idle one).
runtime::Task<RoundKind> live_round(LiveRecorderState& state, LivePeers& peers);

// The pause after a round of this kind.
runtime::Duration live_round_pause(RoundKind kind);

// Never returns; a failed round is logged and the next one runs.
runtime::Task<void> live_game_recorder(LivePeers peers);

// The machine's capture paths over its desktop; none without a desktop, and then every start
// fails with a text (without a display no window is ever found, so no capture starts).
struct OwnedCapturePaths {
  std::shared_ptr<capture::CapturePath> gpu;
  std::shared_ptr<capture::CapturePath> library;
};

// Starts the task over `peers` with the root the machine's loopback peers are pinned to and its
// capture paths; its close at the program's end is the shell's RecordingAtExit.
void start_live_recorder(LivePeers peers, const std::string& local_root, OwnedCapturePaths paths);

}  // namespace tvl::tasks
