/*
 * Repairs recordings that were left in the middle of a cut or a capture. Recovery goes in steps:
 * the `cutting` mark is cleared where no footage is left, the recordings still marked are cut
 * again, and then indexes are rebuilt from segment files. The file work runs on the blocking pool,
 * while the coroutines wait for it, log the results and tell the pages. The mark in the saved
 * index is what decides which of the first two steps takes a recording.
 */
#include "tasks/interrupted_recordings.hpp"

#include <mutex>

#include "shell/shell.hpp"
#include "clips/cutting.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/cutter.hpp"
#include "recordings/footage.hpp"

namespace tvl::tasks {

using state::Status;

namespace fs = std::filesystem;

clips::Cutter media_cutter() {
  return [](const std::vector<media::CutPiece>& pieces, const fs::path& output) {
    return media::cut_clip(pieces, output);
  };
}

namespace {

bool footage_to_cut(const recordings::GameRecording& recording, const fs::path& recordings_dir) {
  for (const auto& s : recording.segments) {
    // With an error code the lookup does not throw: a missing file simply counts as no regular
    // file, and the next segment is tried. One file left out of three is enough for true.
    std::error_code ec;
    // symlink_status: a link is never footage, whatever it points at.
    if (fs::is_regular_file(fs::symlink_status(s.path, ec)) && recordings::path_inside(s.path, recordings_dir))
      return true;
  }
  return false;
}

}  // namespace

bool interrupted(const recordings::SavedRecording& saved, const fs::path& recordings_dir) {
  // The mark is tested first, so an unmarked recording costs no look at its files.
  return saved.recording.cutting && footage_to_cut(saved.recording, recordings_dir);
}

std::vector<std::int64_t> release_cuts_without_footage(const fs::path& recordings_dir) {
  std::vector<std::int64_t> released;
  for (const auto& saved : recordings::saved_recordings(recordings_dir)) {
    // A first look at the listed copy, without the lock, to pass over recordings that need no
    // change.
    if (!saved.recording.cutting || footage_to_cut(saved.recording, recordings_dir)) continue;
    // Taken anew for each recording, so another saver waits for one load and save, not for the
    // whole loop.
    std::lock_guard lock(recordings::recording_store_lock());
    // The index may have changed since the listing, so it is loaded again under the lock and every
    // condition is tested on the fresh copy. Saving the listed copy would overwrite what another
    // saver wrote in between.
    auto r = recordings::load_recording(saved.dir);
    if (!r || !r->cutting || footage_to_cut(*r, recordings_dir)) continue;
    r->cutting = false;
    // A game counts as released only once its index is saved.
    if (recordings::save_recording_or_log(*r, saved.dir, "cut without footage given up"))
      released.push_back(r->game_id);
  }
  return released;
}

std::vector<recordings::SavedRecording> interrupted_recordings(const fs::path& recordings_dir) {
  auto saved = recordings::saved_recordings(recordings_dir);
  // Drops what is not interrupted and keeps the listing's order, which the cutting job follows.
  std::erase_if(saved, [&](const recordings::SavedRecording& r) { return !interrupted(r, recordings_dir); });
  return saved;
}

// The body never uses `guard`: as a parameter it lives until the job returns or throws, and that
// is what keeps the work counted.
std::uint32_t finish_interrupted_job(const fs::path& recordings_dir, const fs::path& clips_dir,
                                     [[maybe_unused]] WorkGuard guard, const clips::Cutter& cutter,
                                     const std::function<bool()>& in_game) {
  std::uint32_t count = 0;
  for (auto& saved : interrupted_recordings(recordings_dir)) {
    if (in_game()) break;
    (void)recordings::drop_foreign_segments(saved.dir, recordings_dir);
    // Read again because the drop above works on the folder, not on `saved`; the listed copy is
    // used when the load fails.
    auto recording = recordings::load_recording(saved.dir).value_or(saved.recording);
    auto errors = clips::cut_recording_clips(recording, saved.dir, clips_dir, cutter, in_game);
    for (const auto& error : errors) log::warn(log::kAppTarget, "clip render failed", {{"error", error}});
    log::info(log::kAppTarget, "interrupted recording finished",
              {{"game_id", recording.game_id}, {"clips", recording.clips.size()}, {"left", recording.cutting}});
    // Counts a recording gone through, also when some of its clips failed.
    ++count;
  }
  return count;
}

runtime::Task<void> finish_interrupted_recording(FolderPeers peers, clips::Cutter cutter) {
  auto recordings_dir = peers.recordings_dir();
  auto clips_dir = peers.clips_dir();
  // Taken before the job is queued, so the work already counts while it waits for a thread.
  auto guard = peers.hold_busy();
  std::uint32_t count = 0;
  try {
    auto work = runtime::blocking([recordings_dir, clips_dir, g = std::make_shared<WorkGuard>(std::move(guard)),
                                   cutter = std::move(cutter), in_game = peers.gates.in_game]() mutable {
      return finish_interrupted_job(recordings_dir, clips_dir, std::move(*g), cutter, in_game);
    });
    count = co_await std::move(work);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "interrupted recording not finished", {{"error", e.what()}});
    co_return;
  }
  if (count > 0) emit_changed(*peers.shell);
}

// Called with the status locked, so the owed finishes and the recorded game come from the same
// moment.
std::vector<std::int64_t> games_left_alone(const Status& status) {
  auto games = status.finishes_owed;
  if (status.recordingGame) games.push_back(*status.recordingGame);
  return games;
}

runtime::Task<void> recover_interrupted(FolderPeers peers, clips::Cutter cutter) {
  auto recordings_dir = peers.recordings_dir();
  auto released = runtime::blocking([recordings_dir] { return release_cuts_without_footage(recordings_dir); });
  for (auto game : co_await std::move(released))
    log::info(log::kAppTarget, "clip cutting given up: no footage left", {{"game_id", game}});
  // Looked up in a job of its own, so the busy count rises only when there is something to cut.
  auto found = runtime::blocking([recordings_dir] { return !interrupted_recordings(recordings_dir).empty(); });
  if (co_await std::move(found)) co_await finish_interrupted_recording(peers, std::move(cutter));
  // Asked after the cuts, not before: they can take long enough for a game to start meanwhile.
  if (peers.gates.game_process()) co_return;
  // The folder the live-game task records into is never rebuilt under it, nor one whose finish
  // waits to save its index.
  auto left_alone = peers.status->with(games_left_alone);
  auto now_ms = peers.clock->unix_millis();
  std::vector<recordings::Recovered> done;
  try {
    auto work = runtime::blocking([recordings_dir, left_alone, now_ms] {
      return recordings::recover_recordings(recordings_dir, left_alone, recordings::kSegmentMs, now_ms);
    });
    done = co_await std::move(work);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "interrupted recordings not recovered", {{"error", e.what()}});
    co_return;
  }
  for (const auto& r : done)
    log::info(log::kAppTarget, "interrupted recording recovered from its files",
              {{"game_id", r.game_id}, {"segments", r.segments}});
  if (!done.empty()) emit_changed(*peers.shell);
}

runtime::Task<void> interrupted_recording_job(FolderPeers peers) {
  if (peers.gates.in_game()) co_return;
  co_await recover_interrupted(std::move(peers), media_cutter());
}

}  // namespace tvl::tasks
