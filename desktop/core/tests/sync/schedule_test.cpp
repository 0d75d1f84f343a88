/*
 * Feeds the sync schedule a series of clock times and game phases and compares each decision with
 * the expected one. The calls of a case share one SyncSchedule value, which carries the last run,
 * the last tick, the next half-hour mark and the pending trigger forward, so the order of steps
 * matters. Times are plain seconds passed in by the test, so nothing waits on a real clock.
 */
#include "sync/schedule.hpp"

#include <gtest/gtest.h>

namespace tvl::sync {
namespace {

using Kind = ScheduleDecision::Kind;
const ScheduleDecision kHeld{Kind::Held, false, std::nullopt};
const ScheduleDecision kTooSoon{Kind::TooSoon, false, std::nullopt};
const ScheduleDecision kPlain{Kind::Run, false, std::nullopt};
// The second field is true for every trigger but GameEnd, whose run leaves the half-hour mark
// where it was.
ScheduleDecision run(SyncTrigger t) { return {Kind::Run, t != SyncTrigger::GameEnd, t}; }

TEST(SyncSchedule, TriggersAndHolds) {
  struct Step {
    std::int64_t at;
    const char* phase;
    std::int64_t min_gap;
    ScheduleDecision decision;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  for (const auto& c : std::vector<Case>{
           {"first_call_runs_app_start", {{1000, "Lobby", 15, run(SyncTrigger::AppStart)}}},
           {"held_then_app_start", {{1000, "InProgress", 15, kHeld}, {1005, "EndOfGame", 15, run(SyncTrigger::AppStart)}}},
           {"sixty_seconds_raise_nothing", {{1000, "Lobby", 15, run(SyncTrigger::AppStart)}, {1060, "Lobby", 15, kPlain}}},
           {"sixty_one_raise_wake", {{1000, "Lobby", 15, run(SyncTrigger::AppStart)}, {1061, "Lobby", 15, run(SyncTrigger::Wake)}}},
           {"thirty_minute_mark",
            {{1000, "Lobby", 15, run(SyncTrigger::AppStart)}, {2799, "Lobby", 15, run(SyncTrigger::Wake)},
             {2800, "Lobby", 15, kTooSoon}, {4599, "Lobby", 15, run(SyncTrigger::Wake)}}},
           {"min_gap_15",
            {{1000, "Lobby", 15, run(SyncTrigger::AppStart)}, {1014, "Lobby", 15, kTooSoon}, {1015, "Lobby", 15, kPlain}}},
           {"min_gap_2", {{1000, "Lobby", 2, run(SyncTrigger::AppStart)}, {1001, "Lobby", 2, kTooSoon}, {1002, "Lobby", 2, kPlain}}},
           {"only_exact_phases_hold",
            {{1000, "inprogress", 15, run(SyncTrigger::AppStart)}, {1020, "InProgress ", 15, kPlain},
             {1040, "Reconnect", 15, kHeld}, {1050, "InProgress", 15, kHeld}, {1060, "reconnect", 15, kPlain}}},
           // The wall clock set back: a last run and a mark from before it are passed, not waited for.
           {"clock_set_back",
            {{5000, "Lobby", 15, run(SyncTrigger::AppStart)}, {5010, "Lobby", 15, kTooSoon},
             {1400, "Lobby", 15, run(SyncTrigger::Every30Min)}, {1410, "Lobby", 15, kTooSoon},
             {1415, "Lobby", 15, kPlain}}},
           {"held_keeps_the_pending_trigger",
            {{1000, "InProgress", 15, kHeld}, {1100, "InProgress", 15, kHeld}, {1105, "Lobby", 15, run(SyncTrigger::AppStart)},
             {1110, "Lobby", 15, kTooSoon}}},
       }) {
    SyncSchedule s;
    // Each step builds on those before it: in held_keeps_the_pending_trigger the 100 s between the
    // held calls would raise Wake, yet AppStart is still the one to run at 1105.
    for (const auto& step : c.steps)
      EXPECT_EQ(sync_schedule(s, step.at, step.phase, step.min_gap), step.decision) << c.name << " at " << step.at;
  }
}

TEST(SyncSchedule, ThirtyMinuteMarkAndRaising) {
  SyncSchedule s;
  sync_schedule(s, 1000, "Lobby", 15);
  EXPECT_EQ(s.next_mark, 2800);
  // Steps of 30 s stay within the 60 s limit, so no Wake is raised. The last is at 2770, which
  // leaves the mark at 2800 to the next call.
  for (std::int64_t t = 1030; t < 2800; t += 30) sync_schedule(s, t, "Lobby", 15);
  EXPECT_EQ(sync_schedule(s, 2800, "Lobby", 15), run(SyncTrigger::Every30Min));
  EXPECT_EQ(s.next_mark, 4600);

  raise_trigger(s, SyncTrigger::GameEnd);
  // Only 10 s after the run at 2800, under the minimum gap of 15: a raised trigger runs all the
  // same.
  EXPECT_EQ(sync_schedule(s, 2810, "Lobby", 15), run(SyncTrigger::GameEnd));
  EXPECT_EQ(s.next_mark, 4600);  // a game-end run keeps the rhythm
  raise_trigger(s, SyncTrigger::Manual);
  EXPECT_EQ(sync_schedule(s, 2820, "Lobby", 15), run(SyncTrigger::Manual));
  // 2820 + 1800: a manual run starts the half hour anew.
  EXPECT_EQ(s.next_mark, 4620);

  struct Case {
    SyncTrigger first, second, kept;
  };
  // One trigger is pending at a time. The first pair shows that the earlier one can be replaced,
  // the second that the later one does not simply win.
  for (auto c : {Case{SyncTrigger::Wake, SyncTrigger::Manual, SyncTrigger::Manual},
                 Case{SyncTrigger::Every30Min, SyncTrigger::GameEnd, SyncTrigger::Every30Min}}) {
    SyncSchedule p;
    raise_trigger(p, c.first);
    raise_trigger(p, c.second);
    EXPECT_EQ(p.pending, c.kept);
  }
}

TEST(SyncSchedule, HeldAndTooSoonLeaveLastRun) {
  SyncSchedule s;
  sync_schedule(s, 1000, "Lobby", 15);
  sync_schedule(s, 1005, "Lobby", 15);
  sync_schedule(s, 1010, "InProgress", 15);
  // 1005 came too soon and 1010 was held: both move last_tick but not last_run, so the gap is
  // still measured from 1000.
  EXPECT_EQ(s.last_run, 1000);
  EXPECT_EQ(s.last_tick, 1010);
}

}  // namespace
}  // namespace tvl::sync
