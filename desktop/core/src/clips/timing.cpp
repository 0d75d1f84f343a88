/*
 * Turns a wall-clock window over recorded segment files into one clip file and a record of which
 * game time each part of that file shows. Segments first become pieces carrying both file and wall
 * positions. The same piece list then goes to the cutter and to the time map, so the map matches
 * the file only while both see the same pieces in the same order. Times stay in integer
 * milliseconds until the map is finished and are then turned into seconds. No state is kept
 * between calls, and adding the clip to its recording is left to the caller.
 */
#include "clips/timing.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "clips/plans.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/duration.hpp"
#include "recordings/game_clock.hpp"
#include "recordings/game_time.hpp"

namespace tvl::clips {

namespace fs = std::filesystem;

using recordings::Clip;
using recordings::Run;
using recordings::Shown;
using recordings::clip_video_path;

namespace {


double to_millis_precision(double s) { return static_cast<double>(recordings::round_saturating(s * 1000.0)) / 1000.0; }

}  // namespace

// The window is clipped to each touching segment in wall time, then scaled to positions in the
// file. Without a probe, or when it gives no length, the listed times are used as they are.
std::vector<FootagePiece> footage_pieces(const std::vector<Segment>& segments, std::int64_t from_ms,
                                         std::int64_t to_ms, const DurationProbe& probe) {
  std::vector<FootagePiece> pieces;
  for (const Segment* s : segments_touching(segments, from_ms, to_ms)) {
    std::int64_t listed = s->end_ms - s->start_ms;
    auto real = probe ? probe(s->path) : std::nullopt;
    double scale = 1;
    // Example: a segment listed at 10000 ms whose file holds 9000 gets scale 0.9, so a window
    // opening 2000 ms into it starts at 1800 in the file. The lower bounds keep a zero length from
    // dividing or collapsing the scale.
    if (real && listed >= 1 && *real >= 1) {
      // Capped before the cast, because a larger unsigned value would turn negative.
      auto real_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(*real, INT64_MAX));
      if (std::llabs(listed - real_ms) > kLengthToleranceMs)
        scale = static_cast<double>(real_ms) / static_cast<double>(listed);
    }
    std::int64_t wall_start = std::max(from_ms, s->start_ms);
    std::int64_t wall_end = std::min(s->end_ms, to_ms);
    std::int64_t file_start = recordings::round_saturating(static_cast<double>(wall_start - s->start_ms) * scale);
    std::int64_t file_end = recordings::round_saturating(static_cast<double>(wall_end - s->start_ms) * scale);
    if (file_end - file_start < kMinStretchMs) continue;
    pieces.push_back({s->path, file_start, file_end, wall_start, wall_end - wall_start});
  }
  return pieces;
}

// Order matters: the time map counts file positions as if the pieces lie end to end in this order.
std::vector<media::CutPiece> cut_input(const std::vector<FootagePiece>& pieces) {
  std::vector<media::CutPiece> input;
  for (const auto& p : pieces) input.push_back({p.path, p.file_start_ms, p.file_end_ms});
  return input;
}

std::vector<media::CutPiece> overlapping_pieces(const std::vector<Segment>& segments, std::int64_t from_ms,
                                                std::int64_t to_ms) {
  return cut_input(footage_pieces(segments, from_ms, to_ms, media::mp4_duration_ms));
}

std::vector<std::int64_t> anchors_between(const std::vector<Anchor>& anchors, std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<std::int64_t> out;
  for (const auto& a : anchors)
    if (a.wall_ms > from_ms && a.wall_ms < to_ms) out.push_back(a.wall_ms);
  return out;
}

namespace {

// One run of the time map in milliseconds: where it starts in the clip file, the game time it
// shows there, and how long it lasts.
struct MsRun {
  std::int64_t file, game, dur;
};

// The wall times a piece is cut into runs at: its ends and the anchors inside it, and when the
// file's length disagrees with the listed one, a cut at least every step besides.
std::vector<std::int64_t> run_cuts(const FootagePiece& p, const std::vector<Anchor>& anchors, bool lengths_agree) {
  // With agreeing lengths the cuts are not sorted, so the anchors must come in ascending wall
  // time.
  const std::int64_t wall_start = p.wall_start_ms;
  const std::int64_t wall_end = wall_start + p.wall_dur_ms;
  std::vector<std::int64_t> cuts{wall_start};
  for (auto m : anchors_between(anchors, wall_start, wall_end)) cuts.push_back(m);
  cuts.push_back(wall_end);
  // A run counts game time at the speed of the file, so in stretched footage it drifts until the
  // next cut corrects it. Example: wall 0 to 10000 with an anchor at 5000 is cut at 0, 4000, 5000,
  // 8000 and 10000. An anchor may fall on a step, hence the removal of duplicates.
  if (!lengths_agree) {
    for (std::int64_t m = wall_start + kRunStepMs; m < wall_end; m += kRunStepMs) cuts.push_back(m);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }
  return cuts;
}

// Adds a run, joined onto the one before when footage of agreeing lengths goes on from it in
// the file and, within the join margin, in game time.
void add_run(std::vector<MsRun>& runs, MsRun run, bool lengths_agree) {
  if (lengths_agree && !runs.empty()) {
    auto& prev = runs.back();
    // The comparison extends from the joined run's first game time, so small jumps add up instead
    // of slipping through one by one. Example: a run at game 10000 lasting 4000 takes in one
    // starting at 14200, but not one at 14300.
    if (prev.file + prev.dur == run.file && std::llabs(prev.game + prev.dur - run.game) <= kRunJoinMs) {
      prev.dur += run.dur;
      return;
    }
  }
  runs.push_back(run);
}

// The runs of one piece, which starts `file_at_ms` into the clip file; the piece's wall time
// is spread evenly over its length in the file.
void add_piece_runs(std::vector<MsRun>& runs, const FootagePiece& p, std::int64_t file_at_ms,
                    const GameRecording& clock_view) {
  const std::int64_t file_len = p.file_end_ms - p.file_start_ms;
  const std::int64_t wall_dur = p.wall_dur_ms;
  const bool lengths_agree = std::llabs(file_len - wall_dur) <= kLengthToleranceMs;
  // Needs a wall duration above zero, which the caller checks. The piece's wall end maps to
  // exactly its file length, so the next piece begins where this one stops.
  auto media_at = [&](std::int64_t m) {
    return recordings::round_saturating(static_cast<double>(m - p.wall_start_ms) * static_cast<double>(file_len) /
                                        static_cast<double>(wall_dur));
  };
  const auto cuts = run_cuts(p, clock_view.clock_anchors, lengths_agree);
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    std::int64_t m = cuts[i], l = cuts[i + 1];
    std::int64_t u = media_at(m), v = media_at(l);
    // Cuts that round to the same file position would give a run of no length.
    if (v <= u) continue;
    // The offset at the run's start holds for the whole run, which is why anchors must be cuts.
    add_run(runs, {file_at_ms + u, m - recordings::offset_at(clock_view, m), v - u}, lengths_agree);
  }
}

std::vector<Run> in_seconds(const std::vector<MsRun>& runs) {
  std::vector<Run> out;
  for (const auto& r : runs)
    out.push_back({static_cast<double>(r.file) / 1000.0, static_cast<double>(r.game) / 1000.0,
                   static_cast<double>(r.dur) / 1000.0});
  return out;
}

}  // namespace

std::vector<Run> time_map(const std::vector<FootagePiece>& pieces, std::int64_t offset_ms,
                          const std::vector<Anchor>& anchors) {
  // A recording filled only with what the offset lookup is given here: the base offset and the
  // anchors.
  GameRecording clock_view;
  clock_view.clock.offset_ms = offset_ms;
  clock_view.clock_anchors = anchors;
  std::vector<MsRun> runs;
  std::int64_t file_at_ms = 0;
  for (const auto& p : pieces) {
    const std::int64_t file_len = p.file_end_ms - p.file_start_ms;
    if (file_len <= 0 || p.wall_dur_ms <= 0) continue;
    add_piece_runs(runs, p, file_at_ms, clock_view);
    file_at_ms += file_len;
  }
  return in_seconds(runs);
}

std::optional<Shown> clip_shown(const std::vector<FootagePiece>& pieces, std::int64_t offset_ms,
                                const std::vector<Anchor>& anchors, std::optional<std::uint64_t> media_ms) {
  auto runs = time_map(pieces, offset_ms, anchors);
  // Cut down before anything is summed, so the end and the fallback length describe only the runs
  // that are kept.
  if (runs.size() > kMaxRuns) runs.resize(kMaxRuns);
  if (runs.empty()) return std::nullopt;
  double sum = 0;
  for (const auto& r : runs) sum += r.dur_s;
  double first = runs.front().game_s;
  double last_end = runs.back().game_s + runs.back().dur_s;
  // Example: a first run at 100 s and a last one ending at 175 s give an end of 160 s.
  double end = std::isnan(last_end) ? first + kMaxShownS : std::min(last_end, first + kMaxShownS);
  // Game time can step back between runs; the end then falls to the start, never before it.
  end = std::max(first, end);
  for (auto& r : runs) {
    r.file_s = to_millis_precision(r.file_s);
    r.game_s = to_millis_precision(r.game_s);
    r.dur_s = to_millis_precision(r.dur_s);
  }
  // The measured length of the file wins; the sum of the runs stands in when it could not be read.
  double media_s = media_ms ? static_cast<double>(*media_ms) / 1000.0 : sum;
  return Shown{to_millis_precision(first), to_millis_precision(end), to_millis_precision(media_s), std::move(runs)};
}

std::expected<Clip, std::string> cut_planned_clip(const GameRecording& recording, const std::string& id,
                                                  std::int64_t want_start_ms, std::int64_t want_end_ms,
                                                  const Span& span, const fs::path& folder, const Cutter& cutter) {
  auto pieces = footage_pieces(recording.segments, want_start_ms, want_end_ms, media::mp4_duration_ms);
  // Settled before the cutter runs, so a bad id leaves no file behind.
  auto output = clip_video_path(folder, id);
  if (!output) return std::unexpected(std::string("bad clip id"));
  auto written = cutter(cut_input(pieces), *output);
  if (!written) return std::unexpected(written.error());

  std::error_code ec;
  auto size = fs::file_size(*written, ec);
  Clip clip;
  clip.id = id;
  clip.path = *written;
  clip.start_s = span.start;
  clip.end_s = span.end;
  clip.kinds = span.kinds;
  clip.tags = span.tags;
  // An unreadable size is stored as 0 and does not fail the clip, since the video is already
  // written.
  clip.size = ec ? 0 : size;

  std::int64_t hole_ms = 0;
  for (const auto& h : recording.holes) {
    // Zero or negative when the hole lies outside the window, and then not counted.
    std::int64_t overlap = std::min(want_end_ms, h.end_ms) - std::max(want_start_ms, h.start_ms);
    if (overlap >= 1) hole_ms += overlap;
  }
  // Example: a 30000 ms window with full footage and a 600 ms hole gives 29400 + 500 = 29900, so
  // it is partial; a 500 ms hole gives exactly 30000 and is not.
  clip.partial = footage_ms(recording.segments, want_start_ms, want_end_ms) - hole_ms + kPartialSlackMs <
                 want_end_ms - want_start_ms;
  clip.shown = clip_shown(pieces, recording.clock.offset_ms, recording.clock_anchors, media::mp4_duration_ms(*written));
  if (clip.shown) {
    std::string runs;
    // The runs are turned into text only for the log, so a failure here empties that field and the
    // clip is still returned.
    try {
      auto list = nlohmann::ordered_json::array();
      for (const auto& r : clip.shown->time_map)
        list.push_back(nlohmann::ordered_json{{"fileS", r.file_s}, {"gameS", r.game_s}, {"durS", r.dur_s}});
      runs = list.dump();
    } catch (const std::exception&) {
      runs.clear();
    }
    log::info(log::kCaptureTarget, "clip timing",
              {{"clip", id},
               {"want_start_s", clip.start_s},
               {"want_end_s", clip.end_s},
               {"start_s", clip.shown->start_s},
               {"end_s", clip.shown->end_s},
               {"media_s", clip.shown->media_s},
               {"partial", clip.partial},
               {"runs", runs}});
  }
  return clip;
}

}  // namespace tvl::clips
