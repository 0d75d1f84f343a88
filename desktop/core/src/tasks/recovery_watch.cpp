#include "tasks/recovery_watch.hpp"

#include <algorithm>
#include <string>

#include "recordings/catalogue.hpp"
#include "tasks/interrupted_recordings.hpp"

namespace tvl::tasks {

namespace fs = std::filesystem;

namespace {

bool left_alone_now(const fs::path& dir, const std::vector<std::int64_t>& left_alone) {
  const auto name = dir.filename().string();
  return std::ranges::any_of(left_alone, [&](std::int64_t game) { return name == std::to_string(game); });
}

// Blocking: the folders without a readable index now, with their entries; those left alone were
// passed over, and stay due.
std::map<fs::path, files::Listing> unread_folders(const fs::path& recordings_dir,
                                                  const std::vector<std::int64_t>& left_alone) {
  std::map<fs::path, files::Listing> out;
  for (const auto& f : *recordings::game_folders(recordings_dir))
    if (!f.facts && !left_alone_now(f.dir, left_alone)) out.emplace(f.dir, f.entries ? *f.entries : files::Listing());
  return out;
}

}  // namespace

bool recovery_due(const RecoveryWatch& watch, const fs::path& recordings_dir, const std::vector<std::int64_t>& left_alone,
                  bool game_process) {
  for (const auto& f : *recordings::game_folders(recordings_dir)) {
    const bool mine = left_alone_now(f.dir, left_alone);
    if (f.facts) {
      if (f.facts->cutting || (f.facts->recording && !mine && !game_process)) return true;
      continue;
    }
    if (mine || game_process) continue;
    auto seen = watch.seen.find(f.dir);
    if (seen == watch.seen.end() || !f.entries || seen->second != *f.entries) return true;
  }
  return false;
}

runtime::Task<void> recover_when_due(FolderPeers peers, clips::Cutter cutter, RecoveryWatch& watch) {
  const auto recordings_dir = peers.recordings_dir();
  const auto left_alone = peers.status->with(games_left_alone);
  const bool game_process = peers.gates.game_process();
  // The folders are taken as the step will find them: one that changes while it runs is due again.
  auto due = runtime::blocking([seen = watch, recordings_dir, left_alone, game_process] {
    const bool now = recovery_due(seen, recordings_dir, left_alone, game_process);
    return std::pair{now, now ? unread_folders(recordings_dir, left_alone) : seen.seen};
  });
  auto [now, unread] = co_await std::move(due);
  if (!now) co_return;
  co_await recover_interrupted(peers, std::move(cutter));
  // A game that started meanwhile kept the step from the folders: they stay due.
  if (!peers.gates.game_process()) watch.seen = std::move(unread);
}

runtime::Task<void> recover_at_start(FolderPeers peers) {
  if (peers.gates.in_game()) co_return;
  RecoveryWatch watch;
  co_await recover_when_due(std::move(peers), media_cutter(), watch);
}

}  // namespace tvl::tasks
