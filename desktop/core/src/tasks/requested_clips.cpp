#include "tasks/requested_clips.hpp"

#include <exception>

#include "api/api.hpp"
#include "state/app.hpp"
#include "shell/shell.hpp"
#include "tasks/work_guard.hpp"
#include "clips/cutting.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::tasks {


runtime::Task<void> cut_requested_clips(shell::Shell& shell, std::shared_ptr<App> app, clips::Cutter cutter) {
  auto requests = co_await app->api->clip_requests();
  if (!requests) co_return;
  auto recordings = app->data_dir / "recordings";
  auto clips_dir = app->data_dir / "clips";
  // Heavy work like the other cutting jobs: counted as busy, and stopped once a game starts.
  auto guard = std::make_shared<WorkGuard>(hold_busy(app));
  auto work = runtime::blocking([recordings, clips_dir, list = std::move(requests->requests), cutter, guard] {
    WorkGuard held = std::move(*guard);
    App& a = held.app();
    return clips::requested_clips_job(recordings, clips_dir, list, cutter, [&a] { return cut_stop_check(a); });
  });
  std::uint32_t made = 0;
  try {
    made = co_await std::move(work);
  } catch (const std::exception&) {
    co_return;  // the job failed as a whole: nothing to announce
  }
  if (made == 0) co_return;
  log::info(log::kAppTarget, "coach-requested clips cut", {{"made", made}});
  emit_changed(shell);
}

}  // namespace tvl::tasks
