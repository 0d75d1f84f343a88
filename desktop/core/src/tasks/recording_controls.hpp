#pragma once
// The controls the live-game task runs while a game is recorded: the in-game trim, which
// deletes footage no clip can need once the game folder nears the disk budget, and the strain
// check, which watches repeated frames and the game's frame rate and steps the recording profile
// down once per game. Also the state of the cost probe, which compares the game's frame time with
// and without recording.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/outcome.hpp"
#include "capture/profile.hpp"
#include "capture/shared.hpp"
#include "capture/strain.hpp"
#include "recordings/live_moments.hpp"
#include "recordings/stats_log.hpp"
#include "runtime/clock.hpp"
#include "tasks/hardware.hpp"

namespace tvl::league {
class Locator;
}
namespace tvl::shell {
class Shell;
}

namespace tvl::tasks {

// The trim starts once the game folder holds this share of the budget (in tenths).
inline constexpr std::uint64_t kTrimEdgeTenths = 8;
// Game seconds between strain evaluations, and between "recording strain" lines.
inline constexpr double kStrainCheckEveryS = 10;
inline constexpr double kStrainLogEveryS = 60;
// Repeats are measured over at most this window and need at least this much of it.
inline constexpr std::int64_t kRepeatsWindowMs = 60'000;
inline constexpr std::int64_t kRepeatsMinSpanMs = 50'000;
inline constexpr std::uint64_t kRepeatsMinSlots = 1'200;
// The strain that steps the profile down: more repeats than this while the game runs slower.
inline constexpr double kStepDownRepeats = 0.1;
inline constexpr double kStepDownGameFps = 45;
// A cost probe's evaluation waits this long for the stats log; a cost above this counts.
inline constexpr double kProbeEvalDelayS = 15;
inline constexpr double kProbeCostEdge = 0.03;

struct CostProbe {
  bool on = false;
  double t0 = 0, t1 = 0;
  struct Due {
    double at = 0, t0 = 0, t1 = 0;
  };
  std::optional<Due> due;
  std::vector<std::pair<double, double>> pairs;  // (off, on) frame times in seconds
  std::size_t moments_seen = 0;
  double last_moment = 0;
  std::optional<double> first_time;
  double last_end = 0;
};

// What the controls reach: the pages, the clock, the data folder (whose footage the trim may
// delete), the recording profile with the settings and the status, and the client search (the
// game's stats log; none: no samples).
struct ControlPeers {
  shell::Shell* shell = nullptr;
  runtime::Clock* clock = nullptr;
  std::filesystem::path data_dir;
  ProfilePeers profile;
  const league::Locator* locator = nullptr;
};

// Cleared at every arming.
struct RecordingControls {
  capture::StrainWindow window;
  double last_check = 0;
  double last_log = 0;
  bool stepped_down = false;
  CostProbe probe;
};

// The folder size from which the in-game trim deletes: the clamped budget / 10 * 8.
std::uint64_t trim_threshold(std::uint32_t budget_gb);
// Wall-clock ms of each moment of the tracked game (none without one).
std::vector<std::int64_t> moment_times_ms(const recordings::TrackedGame* game);
// Deletes the running recorder's closed segments that no moment needs once the game folder has
// reached the threshold; a segment's age is taken against `now_ms`, the recording's own label of
// now (none: the clock's wall time). Only the recorder's own list is trimmed; paths outside the
// recordings tree are never deleted.
void in_game_trim(const ControlPeers& peers, const std::filesystem::path& folder, capture::RecorderShared& recorder,
                  const recordings::TrackedGame* game, std::optional<std::int64_t> now_ms = std::nullopt);

// 1 - taken / slots between the newest sample and the oldest one of the minute before it, when
// that spans 50 s and 1,200 slots.
std::optional<double> window_repeats(const capture::StrainWindow& window);
// Whether the strain steps the profile down.
bool strain_step_due(std::string_view quality, std::optional<double> game_fps, std::optional<double> repeats,
                     bool stepped_down);
// Whether moving from one profile to the next needs the running capture restarted: both record
// video on the same adapter.
bool restart_for(const capture::RecordingProfile& from, const capture::RecordingProfile& to);
// One-sided sign test over the costs of the pairs: at least 5 costs and p < 0.05 that this many
// are above 3 % by chance.
bool probe_shows_cost(const std::vector<std::pair<double, double>>& pairs);

struct StepDown {
  std::string from;  // labels
  std::string to;
  bool restart = false;
};
// Replaces the current profile by the next lower one and refreshes the status label; none when
// there is no lower profile. The caller logs and announces.
std::optional<StepDown> step_down(const ProfilePeers& peers);

// The game's frame-time samples of its newest stats log; empty when none can be read.
std::vector<recordings::StatsSample> game_stats_samples(const league::Locator* locator);

// The strain check of one round with a recording at game time `t`; may set `restart_wanted`.
void strain_check(const ControlPeers& peers, RecordingControls& controls, capture::RecorderShared& recorder, double t,
                  capture::OutcomeTracker& outcome, bool& restart_wanted);
// The moment watch and the cost probe's rules of one round at game time `t`, before the strain check.
void cost_watch(const ControlPeers& peers, RecordingControls& controls, capture::RecorderShared& recorder, double t,
                std::size_t moments, bool& restart_wanted);

}  // namespace tvl::tasks
