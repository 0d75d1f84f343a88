#pragma once
// The recorder's status vocabulary: the state the status shows, how the live-game task's
// observations turn into it, and its text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tvl::capture {

namespace rec {
struct Off {
  bool operator==(const Off&) const = default;
};
struct Waiting {
  bool operator==(const Waiting&) const = default;
};
struct Armed {
  bool operator==(const Armed&) const = default;
};
struct Capturing {
  std::uint32_t fps = 0;
  bool operator==(const Capturing&) const = default;
};
struct Error {
  std::string reason;  // "fullscreen", "noFrames", "encoder", "noWindow"
  bool operator==(const Error&) const = default;
};
}  // namespace rec

using RecorderState = std::variant<rec::Off, rec::Waiting, rec::Armed, rec::Capturing, rec::Error>;

// "off", "waiting", "armed", "capturing", "error".
std::string_view recorder_state_name(const RecorderState& s);
// "off", "waiting for a game", "armed", "capturing at 30 fps", "error: <reason>".
std::string status_text(const RecorderState& s);

// What the live-game task observes each round.
struct HealthInput {
  bool armed = false;        // a ranked game is armed for recording
  std::int64_t armed_s = 0;  // since it was armed
  std::optional<std::string> error;  // the capture error the task keeps for the status
  std::int64_t stall_s = 0;  // since frames_taken last grew, or since the capture started
  double fps = 0;            // measured capture rate
  bool video = false;        // recording is on and the profile records video
  bool alive = false;        // a recorder exists, runs, and its window has not ended
  bool fullscreen = false;   // the game runs in exclusive full screen
};

RecorderState capture_health(const HealthInput& in);

}  // namespace tvl::capture
