/*
 * Keeps the footage of a running game: one function turns a recorder into its closed segments, the
 * other writes an index around such segments. Each save builds a new index from its arguments and
 * carries over only the clips, anchors and holes of the saved one.
 */
#include "tasks/game_so_far.hpp"

#include <algorithm>
#include <mutex>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/spans.hpp"
#include "recordings/store.hpp"

namespace tvl::tasks {

runtime::Task<std::vector<recordings::Segment>> stop_job(capture::Recorder recorder) {
  try {
    // The recorder moves into the job and out again into the stop, hence the mutable lambda.
    auto work = runtime::blocking([r = std::move(recorder)]() mutable { return capture::stop_recorder(std::move(r)); });
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "recorder stop failed", {{"error", e.what()}});
  }
  co_return std::vector<recordings::Segment>{};
}

std::expected<void, files::StoreError> save_game_so_far(const std::filesystem::path& folder, std::int64_t game_id,
                                                        std::vector<recordings::Segment> segments,
                                                        const capture::RecorderShared& recorder,
                                                        const recordings::TrackedGame& game,
                                                        const league::PlayerMap& players) {
  // Stable, so segments with the same start keep the order they came in.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const recordings::Segment& a, const recordings::Segment& b) { return a.start_ms < b.start_ms; });
  const auto recorder_holes = recordings::hole_pairs(recorder.holes.get());
  // From load to save, so the clips another saver adds in between are not lost.
  std::lock_guard lock(recordings::recording_store_lock());
  // A load that fails does not stop the save: the clips stay empty, and anchors and holes start
  // from empty lists.
  auto saved = recordings::load_recording(folder);
  recordings::GameRecording next;
  next.game_id = game_id;
  next.segments = std::move(segments);
  next.clock = recordings::Clock{game.offset_ms, game.synced};
  next.spans = recordings::spans_from_moments(game.moments);
  if (saved) next.clips = saved->clips;
  next.moments = recordings::tag_moments(game.moments, players);
  next.clock_anchors =
      recordings::splice_anchors(saved ? saved->clock_anchors : std::vector<recordings::Anchor>{}, game.anchors);
  // The saved holes go first, then this recorder's, so those of an earlier save are not lost with
  // the rebuilt index.
  next.holes = recordings::pair_holes(recordings::concat_pairs(
      saved ? recordings::hole_pairs(saved->holes) : std::vector<recordings::Pair>{}, recorder_holes));
  next.recording = true;
  return recordings::save_recording(next, folder);
}

}  // namespace tvl::tasks
