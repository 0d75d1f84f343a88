#pragma once
// Right after a game: its clips cut at once from the Live Client moments, each announced as it
// lands, while the footage stays for the site's decoded moments. Runs on the blocking pool, inside
// a job that holds a work guard.
#include <cstdint>
#include <filesystem>

#include "clips/timing.hpp"
#include "tasks/folder_peers.hpp"

namespace tvl::tasks {

// Within this long after a game's end a still-running game process does not stop the cut: the
// game may still be closing.
inline constexpr std::int64_t kGameClosingMs = 60'000;

// Whether a live cut of the game that ended at `ended_ms` stops before its next clip: an update
// is being installed, a new game is being recorded, or the game process runs past the closing time.
bool live_cut_should_stop(const FolderPeers& peers, std::int64_t ended_ms);

// The cutter handed to the live cut: cuts one clip, logs it, and announces the new counts.
clips::Cutter live_clip_cutter(const FolderPeers& peers, std::int64_t game_id, std::int64_t ended_ms);

// Cuts the Live Client clips of one game folder; a folder whose index does not load is left alone.
void cut_live_moments(const FolderPeers& peers, const std::filesystem::path& game_dir);

}  // namespace tvl::tasks
