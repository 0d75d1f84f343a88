#pragma once
// Which spans of a recording become clips: a span's game seconds mapped to a wall-clock window
// through the clock anchors, the footage recorded inside a window, and the planned clip's id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recordings/index.hpp"

namespace tvl::clips {

using recordings::GameRecording;
using recordings::Segment;
using recordings::Span;

// A span needs at least this much footage in its window to be planned.
inline constexpr std::int64_t kMinPlannedFootageMs = 1000;
// A stretch of a segment shorter than this does not count as footage.
inline constexpr std::int64_t kMinStretchMs = 100;
// Once a recording's live cuts failed more often than this, they are not tried again.
inline constexpr std::uint32_t kMaxLiveTries = 2;

struct ClipPlan {
  std::string id;  // "<game id>-<span start in tenths>"
  std::int64_t want_start_ms = 0;
  std::int64_t want_end_ms = 0;  // never below want_start_ms
  Span span;
  bool operator==(const ClipPlan&) const = default;
};

// The offset at game time `game_ms`: the last anchor whose game time is at or before it, the
// first anchor when all lie later, the clock's offset without anchors.
std::int64_t offset_at_game_ms(const GameRecording& recording, std::int64_t game_ms);
// Milliseconds of footage inside [from_ms, to_ms]; holes are not subtracted.
std::int64_t footage_ms(const std::vector<Segment>& segments, std::int64_t from_ms, std::int64_t to_ms);
// The segments that touch [from_ms, to_ms] (strictly), by start, equal starts in list order.
std::vector<const Segment*> segments_touching(const std::vector<Segment>& segments, std::int64_t from_ms,
                                              std::int64_t to_ms);
// The wall-clock window of game seconds [start_s, end_s]; the end never before the start.
std::pair<std::int64_t, std::int64_t> wall_window(const GameRecording& recording, double start_s, double end_s);
// The span's plan, or none when its window holds less than a second of footage.
std::optional<ClipPlan> span_clip_windows(const GameRecording& recording, const Span& span);
// Every span's plan, in span order; none while the clock is not synced.
std::vector<ClipPlan> clip_plans(const GameRecording& recording);
// Planned clips without a clip yet, for a finished record awaiting its moments; 0 otherwise.
std::uint32_t uncut_moment_count(const GameRecording& recording);
// Whether every planned clip has a clip record whose file exists and is not empty.
bool planned_clips_on_disk(const GameRecording& recording);

}  // namespace tvl::clips
