#pragma once
// The live status the pages, the tray and the updater read: the League client's state, the
// recording and the recorder, the sync loop's timing, the clip uploads. Written by the tasks that
// do the work; the setters here log and announce only real changes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "capture/health.hpp"
#include "clips/counts.hpp"
#include "json/record.hpp"
#include "runtime/locked.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::state {

// The recorder's state, written as an object whose member `state` names the variant.
namespace rec = capture::rec;
using capture::RecorderState;
using capture::recorder_state_name;
using capture::status_text;

using clips::GameClips;

struct Status {
  // Seen by the pages, in this order.
  // The client's gameflow phase, or "fechado", "admin", "abrindo", "riot": set by the sync loop's look.
  std::string client;
  std::optional<std::int64_t> recordingGame;  // the game being recorded: set by the live-game recorder
  std::uint64_t moments = 0;                  // the moments that recording holds so far: the recorder
  std::optional<std::string> captureError;    // why the capture did not start: the recorder
  std::optional<std::int64_t> lastSync;       // Unix seconds of the last sync run: the sync loop
  std::optional<std::int64_t> nextSync;       // Unix seconds of the next one: the sync loop's schedule
  bool syncing = false;                       // a sync run is under way: the sync loop
  bool syncHeld = false;                      // the schedule waits for a game to end: the sync loop
  RecorderState rec = rec::Off{};             // the recorder's state: `set_recorder_state`, by the recorder
  std::string encoder;                        // the recording profile's label: the hardware task
  // The frame time recording costs the game, median of the probes (written as null when not
  // finite): the recording controls.
  std::optional<double> cost;
  std::optional<std::string> verifiedAccount;  // the Riot ID the client showed: the sync loop
  std::uint64_t clipsTotal = 0;                // clips of the upload batch under way: the clip upload round
  std::uint64_t clipsSent = 0;                 // how many of them went: the clip upload round
  std::vector<GameClips> clipsWaiting;         // clips not sent, by game: `refresh_clip_counts`, after each job

  // Kept for the program only.
  std::uint64_t work_count = 0;      // clip and footage jobs running: their work guards
  std::int64_t fast_sync_until = 0;  // Unix seconds; 0 when the sync loop is not in fast mode: the sync loop
  std::int64_t busy_until = 0;       // Unix seconds; a stopped recording is being finished: the recorder
  std::int64_t live_seen_at = 0;     // Unix seconds; last Live Client answer with a game: the recorder
  std::vector<std::int64_t> finishes_owed;  // games whose finished index waits for a later try: finish recording

  bool operator==(const Status&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{
        field("client", &Status::client),
        field("recordingGame", &Status::recordingGame),
        field("moments", &Status::moments),
        field("captureError", &Status::captureError),
        field("lastSync", &Status::lastSync),
        field("nextSync", &Status::nextSync),
        field("syncing", &Status::syncing),
        field("syncHeld", &Status::syncHeld),
        field("rec", &Status::rec),
        field("encoder", &Status::encoder),
        field("cost", &Status::cost),
        field("verifiedAccount", &Status::verifiedAccount),
        field("clipsTotal", &Status::clipsTotal),
        field("clipsSent", &Status::clipsSent),
        field("clipsWaiting", &Status::clipsWaiting),
    };
  }
};

// Announces a change of what the main view shows ("tvl://changed").
using Changed = std::function<void()>;

// Stores the client state; logs "client state" and announces only when the text changed.
void set_client_state(runtime::Locked<Status>& status, std::string_view text, const Changed& changed);

// Stores the recorder state when it differs from `previous` (the caller's own copy of what it
// last reported, updated here). Logs "recorder state" unless only the frame rate changed.
void set_recorder_state(runtime::Locked<Status>& status, RecorderState& previous, RecorderState next,
                        std::optional<std::int64_t> game_id, const Changed& changed);

// Replaces `clipsWaiting`; announces only when the list changed.
void set_clips_waiting(runtime::Locked<Status>& status, std::vector<GameClips> list, const Changed& changed);

// Rebuilds `clipsWaiting` from the saved recordings of the data folder; emits "tvl://changed"
// only when the list changed. Reads every index: call it from the blocking pool or after a job.
void refresh_clip_counts(shell::Shell& shell, const std::filesystem::path& data_dir, runtime::Locked<Status>& status);

// Whether clip or footage jobs are running.
bool work_running(const runtime::Locked<Status>& status);

// What the updater asks before it installs: the client state and whether the program is busy.
struct HoldProbe {
  std::string client;
  bool busy = false;
  bool operator==(const HoldProbe&) const = default;
};
HoldProbe hold_probe(const Status& s, std::int64_t now);

}  // namespace tvl::state

namespace tvl::json {

template <>
struct Codec<state::RecorderState> {
  static bool read(const Json& j, state::RecorderState& out, std::string& err, std::string_view path);
  static OrderedJson write(const state::RecorderState& v);
};

}  // namespace tvl::json
