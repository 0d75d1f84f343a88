/*
 * Checks the rules of the job list as plain calls on a SyncState or a Job, with the time passed in
 * as a number, so no clock or fake is needed. queue_match and queue_game add Waiting jobs,
 * retry_or_fail spaces out the tries until a job is Failed, and revive_failed_jobs brings failed
 * ones back after a wait chosen from the text of the failure reason. That makes the reason strings
 * part of the contract: rewording one can change whether its job is ever revived. Times are in
 * seconds, except game_creation, which is in milliseconds.
 */
#include "sync/queue.hpp"

#include <gtest/gtest.h>

namespace tvl::sync {
namespace {

MatchSummary ranked(std::int64_t id, std::int64_t queue = 420, std::string type = "MATCHED_GAME") {
  MatchSummary m = bare_summary(id, queue);
  m.platform_id = "BR1";
  m.game_type = std::move(type);
  return m;
}

// Sets only what revival looks at: the reason, the revivals so far and the time of failure. The
// other fields keep their defaults.
Job failed_job(std::int64_t id, std::string reason, std::uint32_t revivals, std::int64_t failed_at) {
  Job j;
  j.game = ranked(id);
  j.state = state::Failed{std::move(reason)};
  j.revivals = revivals;
  j.failed_at = failed_at;
  return j;
}

TEST(JobQueue, QueueMatchAcceptsOnlyNewRankedGames) {
  struct Case {
    std::int64_t queue;
    const char* type;
    bool queued;
  };
  // Queues 420 and 440 count as ranked and 450 does not. An empty game type passes, but a type
  // that is given must match exactly, case included.
  for (auto c : {Case{420, "MATCHED_GAME", true}, Case{440, "", true}, Case{450, "MATCHED_GAME", false},
                 Case{420, "CUSTOM_GAME", false}, Case{420, "matched_game", false}}) {
    SyncState s;
    EXPECT_EQ(queue_match(s, ranked(5, c.queue, c.type), 100), c.queued) << c.queue << " " << c.type;
  }
  SyncState s;
  // Game 9 has no job, so only this list of games already sent can refuse it below.
  s.synced = {9};
  EXPECT_TRUE(queue_match(s, ranked(5), 100));
  EXPECT_FALSE(queue_match(s, ranked(5), 101));
  EXPECT_FALSE(queue_match(s, ranked(9), 101));
  ASSERT_EQ(s.jobs.size(), 1u);
  Job expected;
  expected.game = ranked(5);
  // A new job is due at once: next_at equals the time it was queued. The refused second call at
  // 101 must not move either time.
  expected.created_at = expected.next_at = 100;
  EXPECT_EQ(s.jobs[0], expected);
}

// With no queue given, queue_game takes it from live_game if the ids match, and otherwise stores
// 0. Taking the live game clears it, and a game id of 0 is refused.
TEST(JobQueue, QueueGameTakesTheLiveGame) {
  SyncState s;
  s.live_game = GamePair{7, 440};
  EXPECT_TRUE(queue_game(s, 8, std::nullopt, 10));  // another game: queue 0, live game stays
  EXPECT_EQ(s.jobs.back().game, bare_summary(8, 0));
  EXPECT_TRUE(s.live_game);
  EXPECT_TRUE(queue_game(s, 7, std::nullopt, 10));
  EXPECT_EQ(s.jobs.back().game, bare_summary(7, 440));
  EXPECT_FALSE(s.live_game);
  s.live_game = GamePair{7, 440};
  EXPECT_FALSE(queue_game(s, 7, 420, 10));  // already a job, but the live game is still taken
  EXPECT_FALSE(s.live_game);
  EXPECT_FALSE(queue_game(s, 0, 420, 10));
  EXPECT_TRUE(queue_game(s, 12, 420, 10));
  EXPECT_EQ(s.jobs.back().game, bare_summary(12, 420));
}

TEST(JobQueue, CapDropsTheOldestFinalJobElseTheOldest) {
  SyncState s;
  // Index i holds game i + 1, so the two jobs made final below are games 4 and 8.
  for (int i = 1; i <= 200; ++i) queue_match(s, ranked(i), i);
  s.jobs[3].state = state::Done{"u"};
  s.jobs[7].state = state::Skipped{};
  // The list is full at 200. Games 1 to 3 are older but still active, so the first final job, game
  // 4, makes room. Those behind it move up one place, which puts the skipped game 8 at index 6.
  ASSERT_TRUE(queue_match(s, ranked(1000), 500));
  EXPECT_EQ(s.jobs.size(), 200u);
  EXPECT_EQ(s.jobs[3].game.game_id, 5);  // game 4 (done) went
  EXPECT_EQ(s.jobs[6].state, JobState{state::Skipped{}});
  SyncState active;
  // No job is final here, so adding the 201st drops game 1 although it was never sent.
  for (int i = 1; i <= 201; ++i) queue_match(active, ranked(i), i);
  EXPECT_EQ(active.jobs.size(), 200u);
  EXPECT_EQ(active.jobs.front().game.game_id, 2);
  EXPECT_EQ(active.jobs.back().game.game_id, 201);
}

TEST(JobQueue, GamesToQueue) {
  SyncState s;
  queue_match(s, ranked(2), 1);
  s.synced = {3};
  // Game 2 already has a job, 3 is synced and 4 is missing from the second list. Both entries of 1
  // come back, so the result may hold duplicates; queueing is what refuses the second.
  EXPECT_EQ(games_to_queue(s, {1, 2, 3, 4, 1}, {1, 2, 3}), (std::vector<std::int64_t>{1, 1}));
  EXPECT_TRUE(games_to_queue(s, {}, {1}).empty());
}

TEST(JobQueue, FailureClasses) {
  struct Case {
    const char* reason;
    FailureClass cls;
  };
  // Some reasons must match whole, others by their start: a word added after "no_stored_match"
  // turns Lasting into Never. Blanks and a plus sign around an HTTP status are accepted, while
  // 70000 and -1 fall to Limited, as does a reason that no rule knows.
  for (auto c : {Case{"replay missingOrExpired", FailureClass::Never},
                 Case{"replay incompatible", FailureClass::Never},
                 Case{"refused no_stored_match", FailureClass::Lasting},
                 Case{"refused no_stored_match later", FailureClass::Never},
                 Case{"refused fingerprint_mismatch", FailureClass::Never},
                 Case{"platform answered HTTP 503", FailureClass::Lasting},
                 Case{"platform answered HTTP  429 ", FailureClass::Lasting},
                 Case{"platform answered HTTP 401", FailureClass::Lasting},
                 Case{"platform answered HTTP +403", FailureClass::Lasting},
                 Case{"platform answered HTTP 404", FailureClass::Limited},
                 Case{"platform answered HTTP 70000", FailureClass::Limited},
                 Case{"platform answered HTTP -1", FailureClass::Limited},
                 Case{"platform limit reached, retry in 60 s", FailureClass::Limited},
                 Case{"platform unreachable: timed out", FailureClass::Lasting},
                 Case{"Riot ID not linked", FailureClass::Lasting},
                 Case{"Riot ID not linked on the site", FailureClass::Limited},
                 Case{"download keeps failing", FailureClass::Limited},
                 Case{"short", FailureClass::Limited}})
    EXPECT_EQ(failure_class(c.reason), c.cls) << c.reason;
}

TEST(JobQueue, RevivalWaitsByClassAndRevivals) {
  struct Case {
    const char* reason;
    std::uint32_t revivals;
    std::optional<std::int64_t> wait;  // none: never revived
  };
  // Limited reasons wait 3600 s, doubled per revival, and end after four revivals. Lasting ones
  // start at 1800 s and go on without end, capped at 21,600 s: the fifth wait would be 1800 * 16 =
  // 28,800 s.
  for (auto c : {Case{"not in match history", 0, 3600}, Case{"not in match history", 1, 7200},
                 Case{"not in match history", 2, 14'400}, Case{"not in match history", 3, 28'800},
                 Case{"not in match history", 4, std::nullopt}, Case{"platform unreachable: x", 0, 1800},
                 Case{"platform unreachable: x", 1, 3600}, Case{"platform unreachable: x", 2, 7200},
                 Case{"platform unreachable: x", 3, 14'400}, Case{"platform unreachable: x", 4, 21'600},
                 Case{"platform unreachable: x", 7, 21'600}, Case{"replay incompatible", 0, std::nullopt}}) {
    const std::int64_t failed_at = 10'000;
    SyncState s;
    s.jobs.push_back(failed_job(1, c.reason, c.revivals, failed_at));
    if (!c.wait) {
      EXPECT_TRUE(revive_failed_jobs(s, failed_at + 1'000'000).empty()) << c.reason;
      continue;
    }
    // One second early gives nothing and the exact second revives, so the bound is inclusive.
    EXPECT_TRUE(revive_failed_jobs(s, failed_at + *c.wait - 1).empty()) << c.reason << " " << c.revivals;
    EXPECT_EQ(revive_failed_jobs(s, failed_at + *c.wait), std::vector<std::int64_t>{1}) << c.reason;
    const Job& j = s.jobs[0];
    EXPECT_EQ(j.state, JobState{state::Waiting{}});
    EXPECT_EQ(j.revivals, c.revivals + 1);
    // created_at starts over, so the age limits that count from it begin afresh for the revived
    // job. failed_at keeps the old time.
    EXPECT_EQ(j.created_at, failed_at + *c.wait);
    EXPECT_EQ(j.failed_at, failed_at);
  }
}

TEST(JobQueue, ReviveAtMostThreeNewestFirstAndOnlyRanked) {
  SyncState s;
  // A failed_at of 0 means no wait: this reason would otherwise wait 1800 s, yet the calls below
  // at time 1 revive the jobs.
  for (int i = 1; i <= 5; ++i) s.jobs.push_back(failed_job(i, "refused no_stored_match", 0, 0));
  s.jobs.push_back(failed_job(6, "not in match history", 0, 0));
  // Game 6 is the newest, but its queue is not ranked, so it is passed over and takes none of the
  // three places.
  s.jobs.back().game.queue_id = 450;
  EXPECT_EQ(revive_failed_jobs(s, 1), (std::vector<std::int64_t>{5, 4, 3}));
  EXPECT_EQ(revive_failed_jobs(s, 1), (std::vector<std::int64_t>{2, 1}));
  EXPECT_TRUE(revive_failed_jobs(s, 1).empty());
}

TEST(JobQueue, RetryOrFailWaitsThenFailsOnTheSixthTry) {
  Job j;
  // The wait is 60 s doubled for each earlier try.
  for (std::int64_t wait : {60, 120, 240, 480, 960}) {
    retry_or_fail(j, 1000, "x");
    EXPECT_EQ(j.next_at, 1000 + wait);
    EXPECT_EQ(j.state, JobState{state::Waiting{}});
  }
  retry_or_fail(j, 5000, "download keeps failing");
  EXPECT_EQ(j.tries, 6u);
  // Failing leaves next_at alone: 1000 + 960 from the fifth try still stands.
  EXPECT_EQ(j.next_at, 1960);
  EXPECT_EQ(j.state, JobState{state::Failed{"download keeps failing"}});
}

TEST(JobQueue, DownloadBudgetIsTenPerRollingHour) {
  const std::int64_t now = 100'000;
  std::vector<std::int64_t> ten;
  // The times run from now - 3599 to now - 8, all inside the hour. The oldest leaves it at now +
  // 1, the earliest time for another download.
  for (int i = 0; i < 10; ++i) ten.push_back(now - 3599 + i * 399);
  EXPECT_EQ(download_limit(ten, now), now + 1);  // oldest + 3600
  auto older = ten;
  older[0] = now - 3600;  // out of the hour: nine count
  EXPECT_EQ(download_limit(older, now), std::nullopt);
  EXPECT_EQ(download_limit({}, now), std::nullopt);
  prune_last_hour(older, now);
  EXPECT_EQ(older.size(), 9u);
  EXPECT_EQ(older.front(), ten[1]);
}

TEST(JobQueue, PatchAndRecentFilters) {
  std::vector<MatchSummary> records(4, ranked(1));
  records[0].game_version = "14.3.1";
  records[1].game_version = "14.2.9";
  records[2].game_version = "";
  records[3].game_version = "14.3.7";
  // The patch is the first two parts of the version. An empty version matches none, and the order
  // is kept.
  auto same = same_patch_matches(records, "14.3");
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[1].game_version, "14.3.7");

  const std::int64_t now_ms = 1'000'000'000'000;
  std::vector<MatchSummary> times(3, ranked(1));
  // 172,800,000 ms is 48 hours: exactly that age is out, one millisecond less is in, and a time
  // slightly in the future is kept.
  times[0].game_creation = now_ms - 172'800'000;
  times[1].game_creation = now_ms - 172'799'999;
  times[2].game_creation = now_ms + 5;
  auto recent = recent_matches_48h(times, now_ms);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].game_creation, times[1].game_creation);
}

}  // namespace
}  // namespace tvl::sync
