#include "sync/schedule.hpp"

#include <array>

#include "league/phase.hpp"

namespace tvl::sync {

namespace {
constexpr std::int64_t kRhythm = 1800;
constexpr std::int64_t kWakeGap = 60;
}  // namespace

std::string_view sync_trigger_text(SyncTrigger t) {
  static constexpr std::array<std::string_view, 5> texts{"game end", "every 30 min", "wake", "app start", "manual"};
  return texts[static_cast<std::size_t>(t)];
}

void raise_trigger(SyncSchedule& schedule, SyncTrigger trigger) {
  if (!schedule.pending || static_cast<int>(trigger) > static_cast<int>(*schedule.pending))
    schedule.pending = trigger;
}

ScheduleDecision sync_schedule(SyncSchedule& s, std::int64_t now, std::string_view phase, std::int64_t min_gap) {
  using Kind = ScheduleDecision::Kind;
  if (s.last_tick) {
    if (now - *s.last_tick > kWakeGap) raise_trigger(s, SyncTrigger::Wake);
    s.last_tick = now;
    // A mark further ahead than the rhythm was set before the clock was turned back: it is due.
    if (now >= s.next_mark || s.next_mark - now > kRhythm) raise_trigger(s, SyncTrigger::Every30Min);
  } else {
    raise_trigger(s, SyncTrigger::AppStart);
    s.next_mark = now + kRhythm;
    s.last_tick = now;
  }
  if (league::in_match(league::phase_from(phase))) return {Kind::Held, false, std::nullopt};
  if (s.pending) {
    auto trigger = *s.pending;
    s.pending.reset();
    s.last_run = now;
    if (trigger != SyncTrigger::GameEnd) s.next_mark = now + kRhythm;
    return {Kind::Run, trigger != SyncTrigger::GameEnd, trigger};
  }
  // A last run after now was run before the clock was turned back: the gap has passed.
  if (now >= s.last_run && now - s.last_run < min_gap) return {Kind::TooSoon, false, std::nullopt};
  s.last_run = now;
  return {Kind::Run, false, std::nullopt};
}

}  // namespace tvl::sync
