/*
 * Deletes local footage and clips through the recordings and clips stores; both jobs end in the
 * same expiry call and differ in its last flag.
 */
#include "tasks/footage_jobs.hpp"

#include "clips/store.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/budget.hpp"

namespace tvl::tasks {

std::uint32_t trim_footage_job(const std::filesystem::path& recordings_dir, std::uint64_t budget,
                               std::uint32_t keep_days, std::int64_t now_ms) {
  // Filled by the trim through the pointer; while it stays zero, no line is logged.
  std::size_t segments = 0;
  (void)recordings::trim_for_budget(recordings_dir, budget, &segments);
  if (segments > 0)
    log::info(log::kAppTarget, "old footage deleted",
              {{"segments", segments}, {"budget_gb", budget / recordings::kBytesPerGiB}});
  return clips::expire_old_clips(recordings_dir, now_ms, keep_days, false);
}

std::uint32_t delete_sent_clips_job(const std::filesystem::path& recordings_dir, std::uint32_t keep_days,
                                    std::int64_t now_ms) {
  // True lifts the age limit that the same call keeps in the trim job.
  return clips::expire_old_clips(recordings_dir, now_ms, keep_days, true);
}

}  // namespace tvl::tasks
