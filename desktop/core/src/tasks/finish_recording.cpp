/*
 * Turns a stopped capture into a saved index and a saved outcome, and carries whatever failed to
 * save over to later tries. finish_recording gathers segments, folds counters, drops early
 * footage, then saves the index before the outcome, whose counts are read back from that index.
 * What fails travels in FinishOwed to settle_finish, which repeats the same order. Index changes
 * go from load to save under the recording store lock, while OwedIndexMark keeps the game listed
 * in the shared status until its index is written.
 */
#include "tasks/finish_recording.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "shell/shell.hpp"
#include "tasks/live_cut.hpp"
#include "tasks/masking.hpp"
#include "tasks/recording_outcome.hpp"
#include "clips/plans.hpp"
#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/footage.hpp"
#include "recordings/index_room.hpp"
#include "recordings/live_moments.hpp"
#include "recordings/store.hpp"

namespace tvl::tasks {


namespace fs = std::filesystem;

namespace {

// (value - baseline, not below 0) + final, capped: the baseline's share replaced by the final count.
std::uint64_t replace_share(std::uint64_t value, std::uint64_t baseline, std::uint64_t final_count) {
  // A value of 500 that already holds a baseline of 120 gives 380, and a final count of 130 makes
  // it 510. The comparison keeps the unsigned subtraction from wrapping when the value is below
  // the baseline.
  std::uint64_t rest = value > baseline ? value - baseline : 0;
  // Tests the room left before adding, as the sum itself would wrap around and pass for a small
  // count.
  if (final_count > std::numeric_limits<std::uint64_t>::max() - rest) return std::numeric_limits<std::uint64_t>::max();
  return rest + final_count;
}

void fold_final_counters(capture::CaptureOutcome& o, const capture::RecorderStats& base,
                         const capture::RecorderStats& last) {
  o.frames_arrived = replace_share(o.frames_arrived, base.frames_arrived, last.frames_arrived);
  o.frames_taken = replace_share(o.frames_taken, base.frames_taken, last.frames_taken);
  o.slots = replace_share(o.slots, base.slots, last.slots);
  o.frames_failed = replace_share(o.frames_failed, base.frames_failed, last.frames_failed);
  o.segments_closed = replace_share(o.segments_closed, base.segments_closed, last.segments_closed);
  o.holes = replace_share(o.holes, base.holes, last.holes);
  o.hole_ms = replace_share(o.hole_ms, base.holes_ms, last.holes_ms);
  // The capture size is no sum: the last known one wins, and the outcome keeps its own when the
  // recorder has none.
  if (last.capture_size) o.capture_size = last.capture_size;
}

// The first anchor takes precedence over the clock's offset, which counts only when synced. With
// neither there is no time 0, and the caller then drops no footage.
std::optional<std::int64_t> game_time_zero(const std::vector<recordings::Anchor>& anchors,
                                           const recordings::Clock& clock) {
  if (!anchors.empty()) return anchors.front().offset_ms;
  if (clock.synced) return clock.offset_ms;
  return std::nullopt;
}

}  // namespace

bool footage_path_allowed(const fs::path& data_dir, const fs::path& path) {
  std::error_code ec;
  // Both paths are resolved the same way, so symbolic links and ".." parts are gone before they
  // are compared; weakly_canonical also accepts a path whose last parts don't exist. An error on
  // either side refuses the path.
  auto root = fs::weakly_canonical(files::recordings_dir(data_dir), ec);
  if (ec) return false;
  auto target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto rel = target.lexically_relative(root);
  // Empty means no relative path exists, as with another drive, and "." is the recordings folder
  // itself; neither may be deleted. A path outside the folder starts with "..".
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

void delete_footage_file(const fs::path& data_dir, const fs::path& path) {
  if (!footage_path_allowed(data_dir, path)) {
    log::warn(log::kAppTarget, "footage outside the recordings folder left alone", {{"path", path.filename().string()}});
    return;
  }
  std::error_code ec;
  // The error_code overload doesn't throw on a file system error, so one locked or missing file
  // doesn't stop the rest of the finish.
  fs::remove(path, ec);
}

// Example: segments spanning 0 to 90000 ms with 90000 ms of footage and one hole of 2500 ms give
// 87500 * 1000 / 90000 = 972.2 per mille, rounded to 972 and returned as 97.2.
double coverage_pct(const std::vector<recordings::Segment>& segments, const std::vector<recordings::Hole>& holes) {
  if (segments.empty()) return 0;
  // The window runs from the first segment's start to the last one's end, so the segments must
  // come ordered by start.
  const std::int64_t from = segments.front().start_ms;
  const std::int64_t to = segments.back().end_ms;
  const std::int64_t footage = clips::footage_ms(segments, from, to);
  std::int64_t overlap = 0;
  for (const auto& h : holes) {
    // Cuts the hole to the window; a hole wholly outside gives zero or less and is skipped. Holes
    // that overlap each other would be counted twice here.
    auto part = std::min(h.end_ms, to) - std::max(h.start_ms, from);
    if (part >= 1) overlap += part;
  }
  // The floor of 1 avoids dividing by zero when the window has no length.
  const double per_mille = static_cast<double>(footage - overlap) * 1000.0 / static_cast<double>(std::max<std::int64_t>(to - from, 1));
  return std::round(per_mille) / 10.0;
}

namespace {

// Footage from before the game's time 0 (the loading screen) is deleted.
void drop_footage_before(const std::filesystem::path& data_dir, std::int64_t game_id, std::int64_t zero,
                         std::vector<recordings::Segment>& segments) {
  std::vector<recordings::Segment> kept;
  std::size_t dropped = 0;
  for (auto& s : segments) {
    // A segment that straddles time 0 is kept whole. With zero at 12000, one ending at 12000 is
    // deleted while one from 10000 to 20000 stays, and first_frame_s is then -2.0.
    if (s.end_ms > zero) {
      kept.push_back(std::move(s));
    } else {
      delete_footage_file(data_dir, s.path);
      ++dropped;
    }
  }
  segments = std::move(kept);
  std::optional<double> first_frame_s;
  if (!segments.empty()) first_frame_s = static_cast<double>(segments.front().start_ms - zero) / 1000.0;
  log::info(log::kAppTarget, "footage from game time 0",
            {{"game_id", game_id}, {"dropped", dropped}, {"first_frame_s", first_frame_s}});
}

// The finished game's index, merged with what is saved of it, awaiting its moments. A failed
// save is told only when `tell` (the first try).
bool save_finished_index(const FinishedIndex& f, bool tell) {
  std::size_t kept_segments = 0, kept_spans = 0;
  bool kept = true;
  {
    // From load to save, so no other saver's change of this index is lost in between.
    std::lock_guard lock(recordings::recording_store_lock());
    // Without a saved index the holes, clips and anchors below start from empty ones.
    auto saved = recordings::load_recording(f.folder);
    auto holes = recordings::pair_holes(recordings::concat_pairs(
        saved ? recordings::hole_pairs(saved->holes) : std::vector<recordings::Pair>{}, f.recorder_holes));

    if (!f.segments.empty() && tell) {
      std::uint64_t hole_ms = 0;
      // A hole with its end before its start counts as 0; cast unclamped, it would become a huge
      // unsigned number.
      for (const auto& h : holes) hole_ms += static_cast<std::uint64_t>(std::max<std::int64_t>(h.end_ms - h.start_ms, 0));
      log::info(log::kAppTarget, "recording coverage",
                {{"game_id", f.game_id},
                 {"coverage_pct", coverage_pct(f.segments, holes)},
                 {"holes", holes.size()},
                 {"hole_ms", hole_ms}});
    }

    // Fields are copied out of f, not moved, because a failed save leaves the same FinishedIndex
    // to be tried again. Clips come only from the saved index, since f carries none.
    recordings::GameRecording next;
    next.game_id = f.game_id;
    next.segments = f.segments;
    next.clock = f.clock;
    next.spans = f.spans;
    if (saved) next.clips = saved->clips;
    next.moments = f.moments;
    next.awaiting_moments = true;
    next.ended_ms = f.ended_ms;
    next.recording = false;
    next.clock_anchors =
        recordings::splice_anchors(saved ? saved->clock_anchors : std::vector<recordings::Anchor>{}, f.anchors);
    next.holes = std::move(holes);
    kept_segments = next.segments.size();
    kept_spans = next.spans.size();
    auto saved_now = recordings::save_recording_in_room(next, f.folder);
    if (!saved_now && tell) recordings::tell_index_not_saved(f.game_id, "finished recording", saved_now.error());
    kept = saved_now.has_value();
  }
  // Runs once the block above has released the store lock, which is why the two counts were taken
  // out of it.
  if (kept) {
    (void)recordings::give_back_index_room(f.folder);
    log::info(log::kAppTarget, "recording kept for its moments",
              {{"game_id", f.game_id}, {"segments", kept_segments}, {"live_spans", kept_spans}});
  }
  return kept;
}

// The outcome's counts of what the finished recording kept and cut.
void complete_outcome(capture::CaptureOutcome& o, const fs::path& folder) {
  // When the index can't be loaded, the outcome keeps the counts it has.
  if (auto record = recordings::load_recording(folder)) {
    o.live_spans = static_cast<std::uint32_t>(record->spans.size());
    o.segments_kept = static_cast<std::uint32_t>(record->segments.size());
    o.clips_cut = static_cast<std::uint32_t>(record->clips.size());
    // A reason for having no clip stands only while the record yields no clip plans; otherwise an
    // earlier reason is cleared.
    if (!clips::clip_plans(*record).empty())
      o.no_clip_why.reset();
    else
      o.no_clip_why = no_clip_why(*record);
  }
}

}  // namespace

OwedIndexMark::OwedIndexMark(std::shared_ptr<runtime::Locked<state::Status>> status, std::int64_t game_id)
    : status_(std::move(status)), game_id_(game_id) {
  status_->with([&](state::Status& s) { s.finishes_owed.push_back(game_id_); });
}

// Takes the status pointer out of the source, so the source's destructor finds null and leaves the
// list entry to the new owner.
OwedIndexMark::OwedIndexMark(OwedIndexMark&& other) noexcept
    : status_(std::exchange(other.status_, nullptr)), game_id_(other.game_id_) {}

OwedIndexMark& OwedIndexMark::operator=(OwedIndexMark&& other) noexcept {
  if (this != &other) {
    // The entry held so far is removed first, else its game would stay listed with no mark left to
    // remove it. Assigning an empty mark is thus how a mark is dropped.
    release();
    status_ = std::exchange(other.status_, nullptr);
    game_id_ = other.game_id_;
  }
  return *this;
}

void OwedIndexMark::release() noexcept {
  if (!status_) return;
  status_->with([&](state::Status& s) {
    // Erases a single entry, so two marks naming the same game each take away one.
    if (auto it = std::find(s.finishes_owed.begin(), s.finishes_owed.end(), game_id_); it != s.finishes_owed.end())
      s.finishes_owed.erase(it);
  });
  status_.reset();
}

namespace {

// A game's end without a recorder: its outcome alone is saved, or owed.
FinishOwed outcome_only(const FolderPeers& peers, FinishRequest& request, FinishOwed owed) {
  // The folder in owed stays empty on this path, which tells settle_finish to save the outcome
  // without completing it from an index.
  if (request.outcome && !save_outcome(peers.data_dir, *peers.clock, request.outcome_game_id, *request.outcome)) {
    owed.outcome = std::move(request.outcome);
    owed.outcome_told = true;
  }
  return owed;
}

// The stopped recorder's segments join the ones kept from before. A segment an earlier run of the
// game left open (the program ended or crashed mid-game) is closed and listed with the rest, all
// by start; not while a finish thread of this recorder still writes one of the files.
void gather_footage(FinishRequest& request, const capture::RecorderShared& shared,
                    const std::vector<recordings::Segment>& stopped) {
  auto& segments = request.closed_segments;
  segments.insert(segments.end(), stopped.begin(), stopped.end());
  if (shared.finishing.load() == 0)
    segments = recordings::closed_footage(request.folder, std::move(segments), recordings::kSegmentMs);
  else
    std::stable_sort(segments.begin(), segments.end(),
                     [](const recordings::Segment& a, const recordings::Segment& b) { return a.start_ms < b.start_ms; });
}

// The stopped recorder's last counters and error go into the outcome.
void note_final_counters(FinishRequest& request, const capture::RecorderShared& shared) {
  // Without a baseline the share already counted is unknown, so the counters and the error text
  // are left alone.
  if (!request.outcome || !request.stats_baseline) return;
  fold_final_counters(*request.outcome, *request.stats_baseline, capture::recorder_stats(shared));
  if (auto error = shared.last_error.get())
    request.outcome->recorder_error = capture::clean_report_text(*error, request.mask.profile, request.mask.user);
}

// The finished index saved and the game's live clips cut; one that cannot be saved is owed, the
// game named before the job's guard is released, so no recovery slips in between.
bool save_index_or_owe(const FolderPeers& peers, FinishRequest& request, FinishedIndex index, FinishOwed& owed) {
  // Set even when the save succeeds, as an outcome that fails later is completed again from this
  // folder.
  owed.folder = request.folder;
  const bool saved = save_finished_index(index, true);
  emit_changed(*peers.shell);
  if (saved) {
    cut_live_moments(peers, request.folder);
  } else {
    owed.index_mark = OwedIndexMark(peers.status, request.game_id);
    owed.index = std::move(index);
  }
  return saved;
}

// The outcome completed from the saved index and saved; it waits while the index is owed, as its
// counts come from it.
void save_outcome_or_owe(const FolderPeers& peers, FinishRequest& request, bool index_saved, FinishOwed& owed) {
  if (!request.outcome) return;
  if (!index_saved) {
    // outcome_told stays false here because no outcome save was tried, so its first failure in
    // settle_finish is still logged.
    owed.outcome = std::move(request.outcome);
    return;
  }
  complete_outcome(*request.outcome, request.folder);
  owed.outcome_told = !save_outcome(peers.data_dir, *peers.clock, request.outcome_game_id, *request.outcome);
  if (owed.outcome_told) owed.outcome = std::move(request.outcome);
}

}  // namespace

FinishOwed finish_recording(FinishRequest request) {
  // Released on every way out, also when a step below throws.
  WorkGuard guard = std::move(request.guard);
  // Refers into request, which this function owns, so folder_peers must not be moved out while the
  // steps below use it.
  const FolderPeers& peers = request.folder_peers;
  FinishOwed owed;
  owed.outcome_game_id = request.outcome_game_id;
  if (!request.recorder) return outcome_only(peers, request, std::move(owed));

  // Fetched before the recorder is moved away, as the counters, the last error and the holes are
  // read through it after the stop.
  auto shared = request.recorder->shared();
  auto stopped = capture::stop_recorder(std::move(*request.recorder));
  // Moving out of the recorder leaves the optional still holding a moved-from object; this empties
  // it.
  request.recorder.reset();
  gather_footage(request, *shared, stopped);
  note_final_counters(request, *shared);
  auto& segments = request.closed_segments;
  if (auto zero = game_time_zero(request.anchors, request.clock))
    drop_footage_before(peers.data_dir, request.game_id, *zero, segments);

  // Folder and clock are copied, as the later steps still need request.folder. From here segments
  // refers to a moved-from vector.
  FinishedIndex index{request.folder,          request.game_id,         std::move(segments),
                      request.clock,           std::move(request.live_spans), std::move(request.moments),
                      std::move(request.anchors), recordings::hole_pairs(shared->holes.get()), peers.clock->unix_millis()};
  const bool saved = save_index_or_owe(peers, request, std::move(index), owed);
  save_outcome_or_owe(peers, request, saved, owed);
  return owed;
}

void settle_finish(const FolderPeers& peers, FinishOwed& owed) {
  if (owed.index) {
    // An index that fails again ends the try, so the outcome keeps waiting for its counts.
    if (!save_finished_index(*owed.index, false)) return;
    log::info(log::kAppTarget, "finished recording saved at a later try", {{"game_id", owed.index->game_id}});
    owed.index.reset();
    // The mark goes only after the index is on disk, so recovery doesn't meet the folder in
    // between.
    owed.index_mark = {};
    emit_changed(*peers.shell);
    cut_live_moments(peers, owed.folder);
  }
  if (owed.outcome) {
    if (!owed.folder.empty()) complete_outcome(*owed.outcome, owed.folder);
    // The last argument asks for a log line only if no failure was told yet; on failure the
    // outcome stays owed and further tries are quiet.
    if (save_outcome(peers.data_dir, *peers.clock, owed.outcome_game_id, *owed.outcome, !owed.outcome_told))
      owed.outcome.reset();
    else
      owed.outcome_told = true;
  }
}

}  // namespace tvl::tasks
