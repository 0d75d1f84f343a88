/*
 * Turns the spans of a recording into clip plans. A span's game seconds become milliseconds, the
 * clock anchors shift them to wall time, and the plan is kept only if the segments hold enough
 * footage in that window. The counting and on-disk checks build the plans anew from the record and
 * match them to clips by id, so the same span must give the same id each time.
 */
#include "clips/plans.hpp"

#include <algorithm>
#include <limits>

#include "capture/planned_clips.hpp"
#include "recordings/game_time.hpp"

namespace tvl::clips {

using recordings::Clip;
using recordings::span_clip_id;

std::int64_t offset_at_game_ms(const GameRecording& recording, std::int64_t game_ms) {
  const auto& anchors = recording.clock_anchors;
  if (anchors.empty()) return recording.clock.offset_ms;
  // Searched from the back, so the anchors must be in time order. An anchor at wall 5000 with
  // offset 2000 stands for game time 3000 and serves from there until the next one.
  for (auto it = anchors.rbegin(); it != anchors.rend(); ++it)
    if (recordings::sub_saturating(it->wall_ms, it->offset_ms) <= game_ms) return it->offset_ms;
  return anchors.front().offset_ms;
}

std::vector<const Segment*> segments_touching(const std::vector<Segment>& segments, std::int64_t from_ms,
                                              std::int64_t to_ms) {
  // Points into the caller's list, which must outlive the result and stay unchanged.
  std::vector<const Segment*> chosen;
  for (const auto& s : segments)
    if (s.end_ms > from_ms && s.start_ms < to_ms) chosen.push_back(&s);
  std::stable_sort(chosen.begin(), chosen.end(), [](const Segment* a, const Segment* b) { return a->start_ms < b->start_ms; });
  return chosen;
}

std::int64_t footage_ms(const std::vector<Segment>& segments, std::int64_t from_ms, std::int64_t to_ms) {
  // Wide arithmetic: a window or segment at the 64-bit limits (a span at any finite time) cannot
  // wrap the differences.
  using Wide = __int128;
  Wide total = 0;
  for (const Segment* s : segments_touching(segments, from_ms, to_ms)) {
    // For a segment from 1000 to 5000 and a window from 2000 to 4500, the part runs from 1000 to
    // 3500 within the segment and adds 2500 ms. Overlapping segments each add their part.
    const Wide in_start = std::max<Wide>(Wide(from_ms) - s->start_ms, 0);
    const Wide in_end = Wide(std::min(s->end_ms, to_ms)) - s->start_ms;
    if (in_end - in_start >= kMinStretchMs) total += in_end - in_start;
  }
  return static_cast<std::int64_t>(std::min<Wide>(total, std::numeric_limits<std::int64_t>::max()));
}

std::pair<std::int64_t, std::int64_t> wall_window(const GameRecording& recording, double start_s, double end_s) {
  std::int64_t start_ms = recordings::seconds_to_ms(start_s);
  std::int64_t end_ms = recordings::seconds_to_ms(end_s);
  // Each end takes the offset of its own moment; a smaller offset at the end can put it before the
  // start, hence the maximum below.
  std::int64_t from = recordings::add_saturating(start_ms, offset_at_game_ms(recording, start_ms));
  std::int64_t to = recordings::add_saturating(end_ms, offset_at_game_ms(recording, end_ms));
  return {from, std::max(from, to)};
}

std::optional<ClipPlan> span_clip_windows(const GameRecording& recording, const Span& span) {
  auto [from, to] = wall_window(recording, span.start, span.end);
  if (footage_ms(recording.segments, from, to) < kMinPlannedFootageMs) return std::nullopt;
  return ClipPlan{span_clip_id(recording.game_id, span.start), from, to, span};
}

std::vector<ClipPlan> clip_plans(const GameRecording& recording) {
  std::vector<ClipPlan> plans;
  if (!recording.clock.synced) return plans;
  for (const auto& span : recording.spans)
    if (auto plan = span_clip_windows(recording, span)) plans.push_back(std::move(*plan));
  return plans;
}

std::uint32_t uncut_moment_count(const GameRecording& recording) {
  // Two failed tries still count moments; the third makes the answer 0.
  if (!recording.awaiting_moments || recording.recording || recording.live_tries > kMaxLiveTries) return 0;
  std::uint32_t count = 0;
  for (const auto& plan : clip_plans(recording))
    if (std::none_of(recording.clips.begin(), recording.clips.end(), [&](const Clip& c) { return c.id == plan.id; }))
      ++count;
  return count;
}

bool planned_clips_on_disk(const GameRecording& recording) {
  std::vector<std::string> ids;
  for (const auto& plan : clip_plans(recording)) ids.push_back(plan.id);
  return capture::planned_clips_on_disk(recording, ids);
}

}  // namespace tvl::clips
