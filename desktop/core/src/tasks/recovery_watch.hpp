#pragma once
// When the interrupted-recording step has something to do, so that it walks the recordings folder
// only then: a folder marked `cutting` (a cut to finish or to give up), one still marked as being
// recorded that the live-game task no longer records and whose finish is not owed (while the game's
// process is not running), or one whose index is missing or unreadable that changed since the step
// last saw it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "clips/timing.hpp"
#include "files/listing.hpp"
#include "runtime/runtime.hpp"
#include "tasks/folder_peers.hpp"

namespace tvl::tasks {

// The folders without a readable index, with their entries as the step last left them.
struct RecoveryWatch {
  std::map<std::filesystem::path, files::Listing> seen;
};

// `left_alone`: the games whose folders the step leaves as they are (`games_left_alone`).
bool recovery_due(const RecoveryWatch& watch, const std::filesystem::path& recordings_dir,
                  const std::vector<std::int64_t>& left_alone, bool game_process);

// The interrupted-recording step when it is due; the folders it left without a readable index are
// kept in `watch`.
runtime::Task<void> recover_when_due(FolderPeers peers, clips::Cutter cutter, RecoveryWatch& watch);

// The setup's one-off interrupted-recording job, when there is something to recover.
runtime::Task<void> recover_at_start(FolderPeers peers);

}  // namespace tvl::tasks
