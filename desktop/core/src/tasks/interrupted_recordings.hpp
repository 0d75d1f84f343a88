#pragma once
// Recordings left half-done when the program ended at the wrong moment: a clip cut that was
// running (cut again) and a capture that never closed its index (the index rebuilt from the
// segment files).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "clips/timing.hpp"
#include "recordings/store.hpp"
#include "runtime/runtime.hpp"
#include "tasks/folder_peers.hpp"
#include "tasks/work_guard.hpp"

namespace tvl::tasks {

// Marked `cutting` with at least one of its segment files still on disk as a plain file inside
// the recordings folder.
bool interrupted(const recordings::SavedRecording& saved, const std::filesystem::path& recordings_dir);
std::vector<recordings::SavedRecording> interrupted_recordings(const std::filesystem::path& recordings_dir);
// Blocking: clears the `cutting` mark of every recording that has no footage left to cut (no pass
// can finish it, and while it stands its old clips are never cleaned up); answers the games.
std::vector<std::int64_t> release_cuts_without_footage(const std::filesystem::path& recordings_dir);

// Blocking: cuts every interrupted recording again, newest first, stopping before the next one
// (and the cutter before its next clip) once `in_game` says a game is in progress. Answers how
// many it went through; the guard is released on every way out.
std::uint32_t finish_interrupted_job(const std::filesystem::path& recordings_dir, const std::filesystem::path& clips_dir,
                                     WorkGuard guard, const clips::Cutter& cutter, const std::function<bool()>& in_game);

// Runs the job on the blocking pool under a work guard and announces a change when it went
// through any recording; a failed job changes nothing more.
runtime::Task<void> finish_interrupted_recording(FolderPeers peers, clips::Cutter cutter);

// The games whose folders recovery leaves alone: the one the live-game task records into and
// those whose finish waits to save its index.
std::vector<std::int64_t> games_left_alone(const state::Status& status);

// The interrupted-recording step: interrupted cuts finished, then (unless the game's process
// runs) interrupted captures rebuilt from their files, each logged.
runtime::Task<void> recover_interrupted(FolderPeers peers, clips::Cutter cutter);

// The setup's one-off interrupted-recording job.
runtime::Task<void> interrupted_recording_job(FolderPeers peers);

// The clip cutter of the media layer, as the cutting jobs use it.
clips::Cutter media_cutter();

}  // namespace tvl::tasks
