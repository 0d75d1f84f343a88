#pragma once
// The app's side of each ranked game's capture outcome: the machine and settings facts a new
// outcome starts from, the game's own `game.cfg` with its window mode, and the saving of one
// outcome into `recording-reports.json` under the outcome file's lock.
#include <cstdint>
#include <optional>
#include <string>

#include <filesystem>
#include <memory>

#include "capture/outcome.hpp"
#include "recordings/index.hpp"
#include "runtime/clock.hpp"
#include "tasks/hardware.hpp"

namespace tvl::league {
class Locator;
}
namespace tvl::platform {
class Registry;
class System;
}  // namespace tvl::platform

namespace tvl::tasks {

// The starting facts of a game's outcome (texts already masked for reports).
using OutcomeContext = capture::OutcomeStart;

// Where a new outcome's starting facts come from: the data folder's hardware mark, the profile
// with the settings, the registry's Windows version, the game's install folder the client search
// knows, and the user names masked out of the texts.
struct OutcomePeers {
  std::filesystem::path data_dir;
  ProfilePeers profile;
  std::shared_ptr<platform::Registry> registry;
  const league::Locator* locator = nullptr;  // none: no game.cfg
  const platform::System* system = nullptr;
};

// The version, the masked OS text and profile label, the machine id of `hardware-report.json`,
// the quality and recording settings, the game's `game.cfg`, the game and its queue.
OutcomeContext outcome_context(const OutcomePeers& peers, std::int64_t game_id, std::int64_t queue_id);

// The text of `Config/game.cfg` under the install folder the client search knows; none without a
// search, or when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_game_cfg(const league::Locator* locator);

// Whether the game runs in exclusive full screen: "WindowMode=0" in its `game.cfg`.
bool game_fullscreen(const league::Locator* locator);

// The first of the reasons why a recording yields no clip plan.
std::string no_clip_why(const recordings::GameRecording& recording);

// The "recording outcome" line every saved outcome is logged with.
void log_recording_outcome(const capture::CaptureOutcome& outcome);
// Puts the outcome into the data folder's `recording-reports.json` under the outcome file's lock
// and logs "recording outcome" once it is there; a failed save logs "recording outcome not saved"
// (unless `tell_failure` is false: a retry of one already told) and answers false.
bool save_outcome(const std::filesystem::path& data_dir, runtime::Clock& clock, std::int64_t game_id,
                  const capture::CaptureOutcome& outcome, bool tell_failure = true);

}  // namespace tvl::tasks
