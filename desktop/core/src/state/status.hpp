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
  std::string client;  // gameflow phase, or "fechado", "admin", "abrindo", "riot"
  std::optional<std::int64_t> recordingGame;
  std::uint64_t moments = 0;
  std::optional<std::string> captureError;
  std::optional<std::int64_t> lastSync;  // Unix seconds
  std::optional<std::int64_t> nextSync;  // Unix seconds
  bool syncing = false;
  bool syncHeld = false;
  RecorderState rec = rec::Off{};
  std::string encoder;
  std::optional<double> cost;  // written as null when not finite
  std::optional<std::string> verifiedAccount;
  std::uint64_t clipsTotal = 0;
  std::uint64_t clipsSent = 0;
  std::vector<GameClips> clipsWaiting;

  // Kept for the program only.
  std::uint64_t work_count = 0;         // clip and footage jobs running
  std::int64_t fast_sync_until = 0;     // Unix seconds; 0 when the sync loop is not in fast mode
  std::int64_t busy_until = 0;          // Unix seconds; a stopped recording is being finished
  std::int64_t live_seen_at = 0;        // Unix seconds; last Live Client answer with a game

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
