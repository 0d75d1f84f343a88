/*
 * Cuts clips from a recording's segments through the caller's Cutter, in three ways: a full pass
 * over the plans, a live pass that saves after each clip, and clips asked for by request id. The
 * recording index in the game folder is shared with other tasks, so cutting runs without the store
 * lock, and results are then merged into a fresh load under it. Clips are matched by id, which
 * lets a repeated pass skip what is already listed. The stop check may be empty and is asked
 * between clips, not during one.
 */
#include "clips/cutting.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "clips/plans.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/catalogue.hpp"
#include "recordings/game_time.hpp"
#include "recordings/store.hpp"
#include "text/ascii.hpp"

namespace tvl::clips {

using recordings::Clip;
using recordings::clip_picture_path;
using recordings::clip_video_path;
using recordings::request_clip_id;

namespace {


// Clips marked deleted count too, so a plan whose clip was deleted is not cut again.
bool has_clip(const GameRecording& r, const std::string& id) {
  return std::any_of(r.clips.begin(), r.clips.end(), [&](const Clip& c) { return c.id == id; });
}

// Points into r.clips, so it is valid only until that vector grows; the merge looks it up afresh
// for each saved clip.
Clip* first_clip(GameRecording& r, const std::string& id) {
  auto it = std::find_if(r.clips.begin(), r.clips.end(), [&](const Clip& c) { return c.id == id; });
  return it == r.clips.end() ? nullptr : &*it;
}

bool file_present(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

// Whether any listed segment file is still on disk (a link never counts as footage).
bool cut_footage_left(const GameRecording& r) {
  return std::any_of(r.segments.begin(), r.segments.end(), [](const Segment& s) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(s.path, ec));
  });
}

}  // namespace

// Takes the store lock itself, brings into r what others saved meanwhile, then writes r back.
// Footage confirmation and deleted marks can only be switched on here, never off. Fields not
// merged, such as cutting and cut_tries, are written as r holds them.
void merge_saved_recording(GameRecording& r, const fs::path& game_dir) {
  std::lock_guard lock(recordings::recording_store_lock());
  if (auto saved = recordings::load_recording(game_dir)) {
    const auto& s = *saved;
    r.footage_confirmed = r.footage_confirmed || s.footage_confirmed;
    // A pass never adds footage; a segment the saved index no longer lists was trimmed or dropped
    // meanwhile, and writing it back would list a deleted file.
    std::erase_if(r.segments, [&](const Segment& seg) {
      return std::none_of(s.segments.begin(), s.segments.end(), [&](const Segment& k) { return k.path == seg.path; });
    });
    for (auto part : s.uploaded_parts)
      if (std::find(r.uploaded_parts.begin(), r.uploaded_parts.end(), part) == r.uploaded_parts.end())
        r.uploaded_parts.push_back(part);
    for (const auto& sc : s.clips) {
      Clip* rc = first_clip(r, sc.id);
      if (!rc) {
        r.clips.push_back(sc);
        continue;
      }
      // The upload finished while r was held in memory. If this pass had already retired the clip,
      // its new site copy must be queued for deletion here, because retiring saw no upload.
      // Differing tags leave the link owed.
      if (sc.uploaded && !rc->uploaded) {
        if (rc->deleted && rc->superseded_by && sc.server_id) r.server_deletes.push_back(*sc.server_id);
        rc->uploaded = true;
        if (rc->tags != sc.tags) rc->link_owed = true;
      }
      if (sc.deleted) rc->deleted = true;
      if (sc.server_id) rc->server_id = sc.server_id;
    }
  }
  (void)recordings::save_recording_or_log(r, game_dir, "cutting pass merged");
}

CutPass cut_planned_clips(GameRecording& recording, const fs::path& clips_dir, const Cutter& cutter,
                          const StopCheck& stop) {
  CutPass pass;
  for (const auto& plan : clip_plans(recording)) {
    if (has_clip(recording, plan.id)) continue;
    if (stop && stop()) {
      pass.stopped = true;
      return pass;
    }
    // A failed cut is noted and the loop goes on, so one bad plan does not hold up the others.
    auto clip = cut_planned_clip(recording, plan.id, plan.want_start_ms, plan.want_end_ms, plan.span, clips_dir, cutter);
    if (clip)
      recording.clips.push_back(std::move(*clip));
    else
      pass.errors.push_back(plan.id + ": " + clip.error());
  }
  return pass;
}

void retire_superseded_clips(GameRecording& recording) {
  std::vector<std::string> present;
  // Collected before anything is removed: with A superseded by B and B by C, all on disk, both A
  // and B are retired even if B's file goes first. A clip whose replacement is missing or empty
  // stays.
  for (const auto& c : recording.clips)
    if (file_present(c.path)) present.push_back(c.id);
  for (auto& c : recording.clips) {
    if (c.deleted || !c.superseded_by) continue;
    if (std::find(present.begin(), present.end(), *c.superseded_by) == present.end()) continue;
    c.deleted = true;
    if (c.uploaded && c.server_id) {
      recording.server_deletes.push_back(*c.server_id);
    } else {
      std::error_code ec;
      fs::remove(c.path, ec);
      fs::remove(clip_picture_path(c.path), ec);
    }
  }
}

std::vector<std::string> cut_recording_clips(GameRecording& recording, const fs::path& game_dir,
                                             const fs::path& clips_dir, const Cutter& cutter, const StopCheck& stop) {
  // The merge below saves this mark before the first cut, so an interrupted pass still reads as
  // cutting in the index.
  recording.cutting = true;
  merge_saved_recording(recording, game_dir);
  auto pass = cut_planned_clips(recording, clips_dir, cutter, stop);
  retire_superseded_clips(recording);
  // A stopped pass leaves cutting set and uses up no try. Otherwise a pass also counts as failed
  // when it had no errors but planned clips are not on disk.
  if (!pass.stopped) {
    if (!pass.errors.empty() || !planned_clips_on_disk(recording)) {
      ++recording.cut_tries;
      // Without footage on disk no later pass can do better.
      recording.cutting = recording.cut_tries < kMaxCutTries && cut_footage_left(recording);
    } else {
      recording.cutting = false;
    }
  }
  merge_saved_recording(recording, game_dir);
  return pass.errors;
}

LiveCutResult cut_live_clips(const fs::path& game_dir, const fs::path& clips_dir, const Cutter& cutter,
                             const StopCheck& stop) {
  LiveCutResult result;
  auto loaded = recordings::load_recording(game_dir);
  if (!loaded || uncut_moment_count(*loaded) == 0) return result;
  for (const auto& plan : clip_plans(*loaded)) {
    if (has_clip(*loaded, plan.id)) continue;
    if (stop && stop()) {
      // Goes on instead of returning, so that the remaining uncut plans are counted as skipped.
      ++result.skipped;
      continue;
    }
    auto clip = cut_planned_clip(*loaded, plan.id, plan.want_start_ms, plan.want_end_ms, plan.span, clips_dir, cutter);
    if (!clip) {
      result.errors.push_back(plan.id + ": " + clip.error());
      continue;
    }
    {
      // The lock covers only load, check and save, not the cut. The id is checked again because
      // another task may have added the clip since the first load.
      std::lock_guard lock(recordings::recording_store_lock());
      if (auto saved = recordings::load_recording(game_dir)) {
        if (!has_clip(*saved, clip->id)) {
          saved->clips.push_back(*clip);
          (void)recordings::save_recording_or_log(*saved, game_dir, "live clip added");
        }
      }
    }
    ++result.cut;
  }
  // Adds one try per call, however many clips failed: three errors still count once.
  if (!result.errors.empty()) {
    std::lock_guard lock(recordings::recording_store_lock());
    if (auto saved = recordings::load_recording(game_dir)) {
      ++saved->live_tries;
      (void)recordings::save_recording_or_log(*saved, game_dir, "failed live cut counted");
    }
  }
  return result;
}

bool is_request_id_acceptable(std::string_view id) { return text::is_plain_id(id, kMaxRequestIdBytes); }

// Has three outcomes: an error, an empty optional when there is nothing to cut, or the new clip.
// The clip is added to the recording in memory only; saving is left to the caller.
std::expected<std::optional<Clip>, std::string> cut_requested_clip(GameRecording& recording,
                                                                   const fs::path& clips_dir,
                                                                   const std::string& request_id, double start_s,
                                                                   double end_s, const Cutter& cutter) {
  // The id names a file that is later deleted with its picture: nothing but a plain name may pass.
  if (!is_request_id_acceptable(request_id)) return std::unexpected(std::string("bad clip request id"));
  for (const auto& c : recording.clips)
    if (c.request_id == request_id) return std::optional<Clip>{};
  if (!recordings::game_time_in_range(start_s) || (!std::isnan(end_s) && !recordings::game_time_in_range(end_s)))
    return std::optional<Clip>{};
  // A NaN end means none was given, so the clip runs kMaxRequestedS from its start; a later end is
  // shortened to the same length.
  double end = std::isnan(end_s) ? start_s + kMaxRequestedS : std::min(start_s + kMaxRequestedS, end_s);
  if (!recording.clock.synced) return std::optional<Clip>{};
  auto [from, to] = wall_window(recording, start_s, end);
  // At least half the window must be covered: for 20000 ms, 10000 ms of footage passes and 9999 ms
  // does not.
  if (2 * footage_ms(recording.segments, from, to) < to - from) return std::optional<Clip>{};
  auto id = request_clip_id(request_id);
  auto output = clip_video_path(clips_dir, id);
  if (!output || output->parent_path() != clips_dir) return std::unexpected(std::string("bad clip request id"));
  Span span;
  span.start = start_s;
  span.end = end;
  auto clip = cut_planned_clip(recording, id, from, to, span, clips_dir, cutter);
  if (!clip) return std::unexpected(clip.error());
  clip->request_id = request_id;
  recording.clips.push_back(*clip);
  return std::optional<Clip>{std::move(*clip)};
}

std::uint32_t requested_clips_job(const fs::path& recordings_dir, const fs::path& clips_dir,
                                  const std::vector<api::ClipRequest>& requests, const Cutter& cutter,
                                  const StopCheck& stop) {
  for (const auto& request : requests)
    if (!is_request_id_acceptable(request.id))
      log::warn(log::kAppTarget, "clip request skipped: its id cannot name a clip file",
                {{"game_id", request.game_id}, {"bytes", request.id.size()}});
  std::uint32_t made = 0;
  bool stopped = false;
  // Only the recordings of the games asked for are read whole.
  auto asked = recordings::saved_recordings_where(recordings_dir, [&](const recordings::RecordingFacts& r) {
    return std::any_of(requests.begin(), requests.end(), [&](const api::ClipRequest& q) { return q.game_id == r.game_id; });
  });
  for (auto& [dir, recording] : asked) {
    if (stopped) break;
    std::vector<Clip> fresh;
    for (const auto& request : requests) {
      if (request.game_id != recording.game_id || !is_request_id_acceptable(request.id))
        continue;
      // A game started: the requests left wait for the next pass.
      if (stop && stop()) {
        // The break leaves only the inner loop, so clips already cut for this recording are still
        // saved below before the outer loop ends.
        stopped = true;
        break;
      }
      auto cut = cut_requested_clip(recording, clips_dir, request.id, request.start_s, request.end_s, cutter);
      if (cut && *cut) {
        fresh.push_back(**cut);
        ++made;
      }
    }
    if (fresh.empty()) continue;
    // Only a recording that got clips is written, from a fresh load under the lock, so the marks
    // other tasks saved while the clips were cut are kept.
    std::lock_guard lock(recordings::recording_store_lock());
    auto saved = recordings::load_recording(dir);
    if (!saved) continue;
    for (auto& clip : fresh)
      if (!has_clip(*saved, clip.id)) saved->clips.push_back(std::move(clip));
    (void)recordings::save_recording_or_log(*saved, dir, "requested clips added");
  }
  return made;
}

}  // namespace tvl::clips
