/*
 * Runs the steps of a sync round one at a time against a fake League client and a fake site. A
 * game seen live is queued as a job once it ends, catch_up adds games from the client's history,
 * and the replay pass carries each job from the queue to the site. The steps meet in the rig's
 * state: what one leaves in its jobs is what the next works on. Each test sets the fakes' answers
 * first, then runs a step with a time it chooses and reads the state back.
 */
#include "sync/steps.hpp"

#include <gtest/gtest.h>

#include "support/sync_rig.hpp"
#include "sync/queue.hpp"

namespace tvl::sync {
namespace {

using test::FakeClient;
using test::FakeSite;
using test::ranked_game;
using test::kNow;
using test::SyncRig;

TEST(EndedGameStep, QueuesARankedGameOnceItEnds) {
  struct Case {
    const char* name;
    // Game id and queue id. Queue 450 is enough to drop a game; for 420 the end-of-game report can
    // still overrule the queue, but only if it names the same game and a non-empty type. A NORMAL
    // report for game 8 therefore does not stop game 7.
    GamePair live;
    std::optional<json::Json> eog;  // none: the request fails
    bool queued;
  };
  for (const auto& c : std::vector<Case>{
           {"normal_queue", {5, 450}, json::Json::object(), false},
           {"eog_says_unranked", {7, 420}, json::Json{{"gameId", 7}, {"queueType", "NORMAL"}}, false},
           {"eog_says_flex", {7, 420}, json::Json{{"gameId", 7}, {"queueType", "RANKED_FLEX_SR"}}, true},
           {"eog_empty_type", {7, 420}, json::Json{{"gameId", 7}, {"queueType", ""}}, true},
           {"eog_other_game", {7, 420}, json::Json{{"gameId", 8}, {"queueType", "NORMAL"}}, true},
           {"eog_fails", {7, 420}, std::nullopt, true},
       }) {
    SyncRig rig;
    rig.client.session = std::optional<GamePair>(c.live);
    // An empty optional inside the result would be a successful answer with nothing in it, so the
    // failing request has to be built as an explicit error.
    rig.client.eog = c.eog ? ClientResult<std::optional<json::Json>>(c.eog)
                           : std::unexpected(ClientError{false, "LCU transport error: x"});
    // While the game runs it is only remembered as live_game; nothing is queued yet.
    EXPECT_EQ(rig.ended("InProgress"), std::nullopt);
    EXPECT_EQ(rig.state.live_game, c.live) << c.name;
    EXPECT_EQ(rig.ended("PreEndOfGame"), c.queued ? std::optional<std::int64_t>(c.live.game_id) : std::nullopt) << c.name;
    // The live game is cleared whether it was queued or dropped, which is why the next call finds
    // nothing to do.
    EXPECT_FALSE(rig.state.live_game) << c.name;
    EXPECT_EQ(rig.ended("EndOfGame"), std::nullopt) << c.name;  // taken: nothing the second time
    EXPECT_EQ(rig.state.jobs.size(), c.queued ? 1u : 0u) << c.name;
  }
}

TEST(EndedGameStep, UnlistedGameGetsTheBareSummary) {
  SyncRig rig;
  // Set by hand, so the step starts as if an earlier call had already seen the game running.
  rig.state.live_game = GamePair{9, 440};
  ASSERT_EQ(rig.ended("WaitingForStats"), 9);
  // The client's history is empty here, so the job gets a summary made of the two known ids alone.
  // Once the history lists the game, as for game 10 below, its full entry is used.
  EXPECT_EQ(rig.state.jobs[0].game, bare_summary(9, 440));
  rig.client.history = {ranked_game(10)};
  rig.state.live_game = GamePair{10, 420};
  ASSERT_EQ(rig.ended("EndOfGame"), 10);
  EXPECT_EQ(rig.state.jobs[1].game, ranked_game(10));
}

TEST(CatchUp, PagesOfThePatchOrTheLast48Hours) {
  SyncRig rig;
  rig.client.version = std::optional<json::Json>("14.3.555.1");
  for (int i = 0; i < 40; ++i) rig.client.history.push_back(ranked_game(100 + i));
  // The last two of 40 games are from another patch, so 38 are added. They close the second page,
  // and no third page is asked for.
  rig.client.history[38].game_version = "14.2.1";
  rig.client.history[39].game_version = "14.2.1";
  auto added = rig.loop.run(catch_up(rig.client, rig.state, kNow));
  EXPECT_EQ(added.size(), 38u);
  EXPECT_EQ(rig.client.pages_asked, (std::vector<std::uint32_t>{0, 20}));

  SyncRig recent;  // no patch: the newest 20, created in the last 48 hours
  for (int i = 0; i < 25; ++i) {
    recent.client.history.push_back(ranked_game(200 + i));
    // Game creation is in milliseconds while kNow is in seconds.
    recent.client.history.back().game_creation = (kNow - 3600) * 1000;
  }
  // 172'800 s is exactly 48 hours, which already counts as too old: of the newest 20 games this
  // one drops out and 19 are left.
  recent.client.history[1].game_creation = (kNow - 172'800) * 1000;
  EXPECT_EQ(recent.loop.run(catch_up(recent.client, recent.state, kNow)).size(), 19u);
  EXPECT_TRUE(recent.client.pages_asked.empty());
}

TEST(ReplayPass, HoldsJobsWhileNoAccountIsSignedIn) {
  SyncRig rig;
  for (int id : {1, 2, 3}) queue_match(rig.state, ranked_game(id), kNow);
  rig.state.jobs[2].state = state::Local{(rig.dir / "BR1-3.rofl").string(), 10, "abc"};
  rig.state.jobs[1].next_at = kNow + 1;  // not due
  // The client answers, but with no account: an empty optional, not a failed request.
  rig.client.puuid = std::optional<std::string>{};
  auto report = rig.pass(kNow);
  EXPECT_EQ(rig.client.puuid_asks, 1);
  // Only job 1 waits for the account: job 2 is not due yet, and job 3 already has its replay on
  // disk.
  EXPECT_EQ(report.waiting_for_account, std::vector<std::int64_t>{1});
  EXPECT_TRUE(rig.state.jobs[0].needs_account);
  EXPECT_EQ(report.sent_replays.size(), 1u);  // the local job went on
  EXPECT_EQ(rig.state.synced, std::vector<std::int64_t>{3});

  rig.client.puuid = std::optional<std::string>("p");
  report = rig.pass(kNow + 50);
  EXPECT_TRUE(report.waiting_for_account.empty());
  EXPECT_FALSE(rig.state.jobs[0].needs_account);
  // The job's age starts again when the account is back, so the time spent signed out does not
  // count.
  EXPECT_EQ(rig.state.jobs[0].created_at, kNow + 50);
}

TEST(ReplayPass, FailedJobsGetTheirTime) {
  SyncRig rig;
  queue_match(rig.state, ranked_game(1), kNow);
  rig.client.metadata[1] = std::optional<ReplayMetadata>(ReplayMetadata{"incompatible", 0});
  auto report = rig.pass(kNow + 5);
  ASSERT_EQ(report.failed_jobs.size(), 1u);
  EXPECT_EQ(report.failed_jobs[0], (std::pair<std::int64_t, std::string>{1, "replay incompatible"}));
  // The time of the pass that failed the job, not the time it was queued.
  EXPECT_EQ(rig.state.jobs[0].failed_at, kNow + 5);
}

// A ranked game's replay from the queue to the site, pass after pass, and across a restart.
TEST(ReplayPass, WholeJourneyToTheSite) {
  struct Case {
    const char* name;
    // The site's answers to the upload claim, in order; a refusal comes before the ticket that
    // lets the upload go on.
    std::deque<std::expected<api::Ticket, api::ApiError>> claims;
  };
  const auto upload = api::Ticket{api::TicketUpload{"https://storage/x"}};
  for (const auto& c : std::vector<Case>{
           {"plain", {upload}},
           {"rate_limited_first", {std::unexpected(api::ApiError::rate_limited(60)), upload}},
           {"server_error_first", {std::unexpected(api::ApiError::http(503)), upload}},
       }) {
    SyncRig rig;
    rig.client.history = {ranked_game(1)};
    rig.client.phase = std::string("EndOfGame");
    rig.site.claims = c.claims;
    ASSERT_TRUE(queue_match(rig.state, ranked_game(1), kNow));
    std::int64_t now = kNow;
    PassReport report;
    // The bound of 40 passes ends the test if the replay is never sent.
    for (int i = 0; i < 40 && report.sent_replays.empty(); ++i) {
      report = rig.pass(now);
      // Jumps straight to the job's next due time, so a back-off costs no real waiting, and moves
      // at least 1 s so that time goes forward.
      now = std::max(now + 1, rig.state.jobs[0].next_at);
    }
    ASSERT_EQ(report.sent_replays.size(), 1u) << c.name;
    EXPECT_EQ(report.sent_replays[0].second, "https://site/match/BR1_1") << c.name;
    // Created and downloaded once each, also when the first claim was refused: a retry of the
    // claim does not fetch the replay again.
    EXPECT_EQ(rig.client.posts, (std::vector<std::string>{"create 1", "download 1"})) << c.name;
    EXPECT_EQ(rig.state.jobs[0].state, JobState{state::Done{"https://site/match/BR1_1"}}) << c.name;
    EXPECT_EQ(rig.state.synced, std::vector<std::int64_t>{1}) << c.name;
    EXPECT_EQ(rig.state.downloads.size(), 1u) << c.name;
    EXPECT_GT(rig.state.up_bps, 0u) << c.name;
    auto file = rig.dir / "sync.json";
    ASSERT_TRUE(save_sync_state(rig.state, file));
    // Saving and loading stands for a restart: the finished job, the synced id and the measured
    // rate must all come back equal.
    EXPECT_EQ(load_sync_state(file), rig.state) << c.name;
  }
}

}  // namespace
}  // namespace tvl::sync
