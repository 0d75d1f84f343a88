#pragma once
// The app's side of each ranked game's capture outcome: the machine and settings facts a new
// outcome starts from, the game's own `game.cfg` with its window mode, and the saving of one
// outcome into `recording-reports.json` under the outcome file's lock.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/outcome.hpp"
#include "recordings/index.hpp"

namespace tvl::platform {
class System;
}

namespace tvl::state {
struct App;
}  // namespace tvl::state

namespace tvl::tasks {

using state::App;

// The starting facts of a game's outcome (texts already masked for reports).
using OutcomeContext = capture::OutcomeStart;

// The version, the masked OS text and profile label, the machine id of `hardware-report.json`,
// the quality and recording settings, the game's `game.cfg`, the game and its queue.
OutcomeContext outcome_context(App& app, const platform::System& system, std::int64_t game_id, std::int64_t queue_id);

// The text of `Config/game.cfg` under the install folder the client search knows; none when it
// cannot be read or is not valid UTF-8.
std::optional<std::string> read_game_cfg(App& app);

// Whether the game runs in exclusive full screen: "WindowMode=0" in its `game.cfg`.
bool game_fullscreen(App& app);

// The first of the reasons why a recording yields no clip plan.
std::string no_clip_why(const recordings::GameRecording& recording);

// The "recording outcome" line every saved outcome is logged with.
void log_recording_outcome(const capture::CaptureOutcome& outcome);
// Puts the outcome into `recording-reports.json` under the outcome file's lock and logs
// "recording outcome"; a failed save logs "recording outcome not saved" and the outcome is lost.
void save_outcome(App& app, std::int64_t game_id, const capture::CaptureOutcome& outcome);

}  // namespace tvl::tasks
