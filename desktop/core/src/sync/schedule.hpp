#pragma once
// The sync schedule: turns time gaps, the 30-minute rhythm, the first tick, a finished ranked
// game and a manual request into one pending reason, holds runs while a match is played and
// spaces the runs that have none. Pure: the caller passes the time.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::sync {

// Higher wins when several are raised before a run takes them.
enum class SyncTrigger { GameEnd = 0, Every30Min = 1, Wake = 2, AppStart = 3, Manual = 4 };
std::string_view sync_trigger_text(SyncTrigger t);

struct SyncSchedule {
  std::optional<std::int64_t> last_tick;
  std::optional<std::int64_t> last_sync;  // written by the sync loop only
  std::int64_t last_run = 0;
  std::int64_t next_mark = 0;
  std::optional<SyncTrigger> pending;
};

struct ScheduleDecision {
  enum class Kind { Run, Held, TooSoon } kind = Kind::TooSoon;
  bool full = false;
  std::optional<SyncTrigger> trigger;
  bool operator==(const ScheduleDecision&) const = default;
};

void raise_trigger(SyncSchedule& schedule, SyncTrigger trigger);
ScheduleDecision sync_schedule(SyncSchedule& schedule, std::int64_t now, std::string_view phase, std::int64_t min_gap);

}  // namespace tvl::sync
