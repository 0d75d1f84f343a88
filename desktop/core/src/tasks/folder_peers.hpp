#pragma once
// What the jobs over the recordings folder reach: the pages they announce to, the data folder,
// the clock, the live status (the busy count, the game being recorded, the clip counts) and the
// gates they ask before each clip.
#include <filesystem>
#include <memory>

#include "files/data_dir.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "state/activity.hpp"
#include "state/status.hpp"
#include "tasks/work_guard.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::tasks {

struct FolderPeers {
  shell::Shell* shell = nullptr;
  std::filesystem::path data_dir;
  runtime::Clock* clock = nullptr;
  std::shared_ptr<runtime::Locked<state::Status>> status;
  state::Gates gates;

  std::filesystem::path recordings_dir() const { return files::recordings_dir(data_dir); }
  std::filesystem::path clips_dir() const { return data_dir / "clips"; }
  // Counts one more piece of heavy work for as long as the guard lives.
  WorkGuard hold_busy() const { return tasks::hold_busy(status); }
  // Rebuilds the clip counts the pages show; announces only a change.
  void refresh_clip_counts() const;
};

}  // namespace tvl::tasks
