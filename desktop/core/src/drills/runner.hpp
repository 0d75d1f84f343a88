#pragma once
// The drill being played: when it really starts, one sample per step, when it is over, its live
// view and its scored result, all from the game's live data (and key presses for combos).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "drills/catalog.hpp"
#include "drills/combo.hpp"
#include "drills/samples.hpp"

namespace tvl::drills {

// One snapshot of the game from the "allgamedata" answer.
struct LiveFrame {
  std::optional<double> resourceValue;
  std::string gameMode;
  std::string championName;
  std::vector<std::int64_t> items;
  double gameTime = 0.0;
  std::int64_t creepScore = 0;
  double currentGold = 0.0;
  std::int64_t level = 1;
  bool isDead = false;
};

std::optional<LiveFrame> live_frame_from(const json::Json& all);

struct DrillKind {
  enum class Tag { Farm, Jungle, Lvl3, Combo };
  Tag tag = Tag::Farm;
  std::uint32_t farm_length_s = 0;  // Farm only
  bool operator==(const DrillKind&) const = default;
};
std::optional<DrillKind> drill_kind(std::string_view drill_id);

inline constexpr std::size_t kMaxSamples = 6000;
inline constexpr std::uint32_t kMaxMisses = 8;
inline constexpr std::string_view kPracticeMode = "PRACTICETOOL";

struct Runner {
  bool started = false;
  std::int64_t startedAtMs = 0;
  Armed drill;
  std::vector<Sample> samples;
  std::vector<Input> inputs;
  std::vector<Cast> screenCasts;
  std::string champion;
  std::string gameMode;
  std::vector<std::string> missing;
  DrillKind kind;
  std::uint32_t misses = 0;
  bool done = false;
};

std::optional<Runner> new_runner(Armed drill);
// One step's decision: true when the drill is over.
bool runner_tick(Runner& r, std::int64_t now_ms, const std::optional<LiveFrame>& frame);
std::vector<std::string> setup_missing(const json::Json& params, const LiveFrame& frame);

// The rep target of a combo drill: params "reps" (0 counts as 1, at most 50), else 10.
std::uint32_t rep_target(const json::Json& params);
std::vector<Cast> drill_casts(const Runner& r);
std::vector<Rep> combo_reps(const Runner& r);

struct LiveWaiting {};
struct LiveSetup {
  std::vector<std::string> missing;
};
struct LiveRunning {
  std::string headline;
  double progress = 0.0;
  double game_time = 0.0;
  std::optional<double> ends_at;
  std::optional<std::string> note;  // a combo drill that gets no keys says so
};
struct LiveDone {
  std::string headline;
  bool ok = false;
};
using LiveView = std::variant<LiveWaiting, LiveSetup, LiveRunning, LiveDone>;

// What a running combo drill whose keys are lost (no display, or it went away) says.
inline constexpr std::string_view kKeysLostNote = "As teclas não estão chegando: os combos deste treino não contam.";

// `keys_lost`: the drill's key poller gets no keys.
LiveView runner_live_view(const Runner& r, bool keys_lost = false);
json::OrderedJson live_view_json(const LiveView& v);
json::Json drill_result(const Runner& r);
double drill_speed(const Runner& r);

}  // namespace tvl::drills
