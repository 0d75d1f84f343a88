#include "tasks/requested_clips.hpp"

#include <exception>

#include "api/api.hpp"
#include "shell/shell.hpp"
#include "tasks/work_guard.hpp"
#include "clips/cutting.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::tasks {


runtime::Task<void> cut_requested_clips(FolderPeers peers, std::shared_ptr<api::Api> site, clips::Cutter cutter) {
  auto requests = co_await site->clip_requests();
  if (!requests) co_return;
  auto recordings = peers.recordings_dir();
  auto clips_dir = peers.clips_dir();
  // Heavy work like the other cutting jobs: counted as busy, and stopped once a game starts.
  auto guard = std::make_shared<WorkGuard>(peers.hold_busy());
  auto work = runtime::blocking([recordings, clips_dir, list = std::move(requests->requests), cutter, guard,
                                 in_game = peers.gates.in_game] {
    const WorkGuard held = std::move(*guard);
    return clips::requested_clips_job(recordings, clips_dir, list, cutter, in_game);
  });
  std::uint32_t made = 0;
  try {
    made = co_await std::move(work);
  } catch (const std::exception&) {
    co_return;  // the job failed as a whole: nothing to announce
  }
  if (made == 0) co_return;
  log::info(log::kAppTarget, "coach-requested clips cut", {{"made", made}});
  emit_changed(*peers.shell);
}

}  // namespace tvl::tasks
