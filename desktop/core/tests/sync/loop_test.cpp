/*
 * Runs a real SyncLoop on a manual clock against fakes of the League client, the site and the
 * game-ended host, and checks what it reports, logs and leaves in the job list. LoopRig owns the
 * parts and start() spawns run(); after that, time passes only through advance(), so a test
 * changes a fake, advances, then reads the outcome. The loop works on the rig's own host, site and
 * state, which is why results can be read there. Jobs, files and client settings needed from the
 * first tick must be in place before start().
 */
#include "sync/loop.hpp"

#include <gtest/gtest.h>

#include "support/sync_fakes.hpp"
#include "sync/queue.hpp"
#include "log/log.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_tokens.hpp"
#include "support/watchdog.hpp"
#include "sync/api_site.hpp"

namespace tvl::sync {
namespace {

using test::FakeClient;

// Answers Pending to each game-ended question, so no waiting game is settled through it. The count
// of questions is what the slow upload test reads.
class LoopEnded : public GameEndedHost {
 public:
  bool signed_in() override { return true; }
  bool game_process_running() override { return false; }
  std::optional<json::Json> home_data() override { return std::nullopt; }
  std::optional<std::string> account_platform() override { return std::string("BR1"); }
  runtime::Task<void> load_me() override { co_return; }
  runtime::Task<std::expected<api::GameEnded, api::ApiError>> game_ended(std::int64_t, std::string) override {
    ++asked;
    co_return api::GameEnded::Pending;
  }
  int asked = 0;
  runtime::Task<void> game_stored(std::int64_t, std::string) override { co_return; }
};

// Each successful connect() hands the loop a fresh copy of proto. Once connected, changes to proto
// no longer reach that client and must go through last.
class FakeLoopHost : public test::RecordingLoopHost {
 public:
  FakeClient proto;
  // Not owned: the loop holds the client, so this is null before the first connect and good only
  // as long as the loop keeps that client.
  FakeClient* last = nullptr;

  std::expected<std::unique_ptr<LoopClient>, std::string> connect() override {
    if (!league_running) return std::unexpected(std::string("fechado"));
    auto c = std::make_unique<FakeClient>(proto);
    // Taken before the unique_ptr moves into the return value. The move leaves the object where it
    // is, so the pointer stays good.
    last = c.get();
    return c;
  }
};

// Order matters here: site is built from loop.clock, so loop has to be declared above it.
struct LoopRig {
  tvl::test::Loop loop;
  tvl::test::TempDir dir;
  FakeLoopHost host;
  LoopEnded ended;
  test::FakeSite site{loop.clock};
  runtime::AsyncMutex lock;
  SyncState state;
  runtime::Notify wake;
  std::unique_ptr<SyncLoop> sync;
  LoopRig() {
    host.proto.folder = dir.path();
    host.proto.phase = std::string("Lobby");
  }
  void start() {
    // Built here and not in the constructor, so what a test has put into state, proto or dir is
    // there when the loop begins.
    sync = std::make_unique<SyncLoop>(LoopParts{loop.clock, host, ended, site, lock, state, wake, dir.path()});
    loop.spawn(sync->run());
  }
};

TEST(SyncLoop, WithoutAClientTicksEveryTwoSecondsAndReportsOnce) {
  LoopRig rig;
  rig.host.league_running = false;
  rig.start();
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(rig.host.state_text, "fechado");
  // With no client and no jobs, the loop must not leave a state file behind.
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "sync.json"));
  // A client process whose API never answers: the report starts once, 60 s after it was seen.
  rig.host.league_running = true;
  // From here connect() succeeds but reading the phase fails, so there is a client that does not
  // answer, unlike the missing one above.
  rig.host.proto.phase = std::unexpected(ClientError{true, "League client not running"});
  rig.loop.advance(std::chrono::seconds(59));
  EXPECT_EQ(rig.host.detection_reports, 0);
  // With a tick every 2 s the client is first seen up to 2 s after the switch, so the report falls
  // due 60 to 62 s after it: 59 s is too early, 59 + 4 = 63 s is enough.
  rig.loop.advance(std::chrono::seconds(4));
  EXPECT_EQ(rig.host.detection_reports, 1);
  rig.loop.advance(std::chrono::seconds(200));
  EXPECT_EQ(rig.host.detection_reports, 1);
  EXPECT_EQ(rig.host.state_text, "abrindo");
  EXPECT_EQ(rig.host.client_lines.front(), "LCU 127.0.0.1 did not answer: League client not running");
}

TEST(SyncLoop, SignedOutLogsTheGateOnceAndRunsNothing) {
  LoopRig rig;
  rig.host.signed_in_ = false;
  log::Capture capture;
  rig.start();
  // Thirty seconds span many ticks, so a single gate event shows that it is not logged on each
  // tick. The client's phase is still shown while signed out.
  rig.loop.advance(std::chrono::seconds(30));
  auto gates = capture.named("sync gate");
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].field("gate"), "client=free signed_in=false");
  EXPECT_TRUE(capture.named("sync run").empty());
  EXPECT_EQ(rig.host.state_text, "Lobby");
}

// A wall clock set back an hour after a failed claim holds neither the loop's runs nor the job's
// retry: the claim is tried again within its back-off.
TEST(SyncLoop, AClockSetBackAnHourHoldsNoRetry) {
  LoopRig rig;
  const auto now = rig.loop.clock.unix_seconds();
  Job job;
  job.game = test::ranked_game(1);
  // A Local job already has its file, size and hash, so the first pass goes straight to the site
  // claim without asking the client for anything.
  job.state = state::Local{(rig.dir / "BR1-1.rofl").string(), 3000, std::string(64, 'a')};
  job.created_at = job.next_at = now - 3600;
  rig.state.jobs.push_back(job);
  rig.site.claims = {std::unexpected(api::ApiError::unreachable("connection failed")),
                     api::Ticket{api::TicketUpload{"https://storage/x"}}};
  rig.start();
  rig.loop.advance(std::chrono::seconds(3));
  ASSERT_EQ(rig.site.claim_calls, 1);
  ASSERT_EQ(rig.state.jobs[0].tries, 1u);

  // The failed try set next_at about 60 s ahead on the old wall clock. After the step back that is
  // about 3660 s ahead, so a plain comparison with wall time would hold the job for over an hour.
  rig.loop.clock.set_wall(rig.loop.clock.now() - std::chrono::hours(1));
  rig.loop.advance(std::chrono::seconds(retry_wait(1)));
  EXPECT_EQ(rig.site.claim_calls, 2);
  EXPECT_EQ(rig.state.jobs[0].state, JobState{state::Done{"https://site/match/BR1_1"}});
}

// A client in the lobby that goes to champion select once the tick and the pass have read it.
class ChampSelectLater : public FakeClient {
 public:
  int reads = 0;
  runtime::Task<ClientResult<std::string>> gameflow_phase() override {
    // The count goes up before the comparison: reads 1 and 2 say Lobby, the third and later ones
    // ChampSelect.
    co_return std::string(++reads <= 2 ? "Lobby" : "ChampSelect");
  }
};

class ChampSelectHost : public test::RecordingLoopHost {
 public:
  std::filesystem::path folder;
  // Atomic because the watchdog's check reads it while the loop runs. Once set it stays set,
  // whatever phase follows.
  std::atomic<bool> champ_select_seen{false};
  std::expected<std::unique_ptr<LoopClient>, std::string> connect() override {
    auto c = std::make_unique<ChampSelectLater>();
    c->folder = folder;
    return c;
  }
  void set_client_state(std::string text) override {
    if (text == "ChampSelect") champ_select_seen = true;
    RecordingLoopHost::set_client_state(std::move(text));
  }
};

// A replay claim the site never answers ends at the site client's stall bound, so the loop's next
// tick follows the client into champion select instead of waiting out the whole-request limit.
TEST(SyncLoop, AClaimTheSiteNeverAnswersEndsAtTheStallBound) {
  tvl::test::Loop loop;
  tvl::test::TempDir dir;
  tvl::test::FakePeer peer;
  peer.route("POST", "/api/desktop/replays", {.stall = true});
  api::ApiLimits limits;
  // Only the stall bound is changed, so an early end of the held claim comes from it and not from
  // the other limits.
  limits.stall = net::StallBound{16, std::chrono::seconds(1)};
  api::Api api({peer.url()}, std::make_shared<tvl::test::FakeTokens>(), loop.clock, net::Trust::system(), limits);
  ApiSite site(api);
  ChampSelectHost host;
  host.folder = dir.path();
  LoopEnded ended;
  runtime::AsyncMutex lock;
  SyncState state;
  Job job;
  job.game = test::ranked_game(1);
  job.state = state::Local{(dir / "BR1-1.rofl").string(), 3000, std::string(64, 'a')};
  job.created_at = job.next_at = loop.clock.unix_seconds() - 3600;
  state.jobs.push_back(job);
  runtime::Notify wake;
  // If champion select is not seen in time, stopping the peer ends the held request, so the test
  // fails at timed_out() instead of hanging. It is declared after peer and host because its
  // lambdas refer to both.
  tvl::test::Watchdog watchdog([&] { return host.champ_select_seen.load(); }, [&] { peer.stop(); });
  SyncLoop sync(LoopParts{loop.clock, host, ended, site, lock, state, wake, dir.path()});
  loop.spawn(sync.run());
  loop.advance(std::chrono::seconds(10));
  EXPECT_FALSE(watchdog.timed_out()) << "the loop waited for the site to give up";
  EXPECT_TRUE(host.champ_select_seen);
  // The first retry waits 60 s, so the 10 s advanced here can hold one claim only.
  ASSERT_EQ(peer.requests_to("/api/desktop/replays").size(), 1u);
  EXPECT_EQ(state.jobs[0].tries, 1u) << "the held claim counts as one failed try";
}

// A replay upload at 50 kB/s (a 6 MB file takes two minutes) while the client goes to champion
// select 5 s into it: the client's state follows within a beat, and the game-ended report that
// falls due meanwhile goes out, neither waiting for the upload.
TEST(SyncLoop, ASlowUploadHoldsNeitherTheClientsPhaseNorTheGameEndedReport) {
  LoopRig rig;
  const auto now = rig.loop.clock.unix_seconds();
  Job job;
  job.game = test::ranked_game(1);
  job.state = state::Local{(rig.dir / "BR1-1.rofl").string(), 6'000'000, std::string(64, 'a')};
  job.created_at = job.next_at = now - 3600;
  rig.state.jobs.push_back(job);
  rig.site.upload_takes = std::chrono::seconds(120);
  Finished waiting;
  waiting.waiting.push_back(WaitingGame{7, "BR1", now, 0, now + 15});
  // The waiting game reaches the loop only through this file, so it must be saved before start().
  ASSERT_TRUE(save_finished(waiting, rig.dir / "finished.json"));
  rig.start();
  rig.loop.advance(std::chrono::seconds(3));
  ASSERT_EQ(rig.site.upload_calls, 1);
  EXPECT_EQ(rig.host.state_text, "Lobby");

  rig.loop.advance(std::chrono::seconds(5));
  rig.host.last->phase = std::string("ChampSelect");
  rig.loop.advance(std::chrono::seconds(6));  // one beat, and a second to spare
  EXPECT_EQ(rig.host.state_text, "ChampSelect");
  // This makes 3 + 5 + 6 + 10 = 24 s since the start: past the 15 s at which the report falls due,
  // and far short of the 120 s upload.
  rig.loop.advance(std::chrono::seconds(10));
  EXPECT_GE(rig.ended.asked, 1) << "the game-ended report waited for the upload";
  EXPECT_EQ(rig.site.uploads_finished, 0) << "the upload still runs";

  // Champion select does not drop the transfer: the same single upload runs to its end and the job
  // becomes Done.
  rig.loop.advance(std::chrono::seconds(120));
  EXPECT_EQ(rig.site.uploads_finished, 1);
  EXPECT_EQ(rig.state.jobs[0].state, JobState{state::Done{"https://site/match/BR1_1"}});
}

// Follows one game through the phases: the session gives the live game while it is played, its end
// queues the job, and later passes carry it to Done. The restart is checked through the saved
// files, which must load back equal to the state in memory.
TEST(SyncLoop, RankedGameFromItsEndToTheSiteAndAfterARestart) {
  LoopRig rig;
  rig.host.proto.history = {test::ranked_game(1)};
  rig.host.proto.session = std::optional<GamePair>(GamePair{1, 420});
  rig.host.proto.phase = std::string("InProgress");
  log::Capture capture;
  rig.start();
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_TRUE(rig.host.held);
  EXPECT_EQ(rig.state.live_game, (GamePair{1, 420}));
  EXPECT_EQ(rig.host.proofs, 0);  // no proof while a game is on

  rig.host.last->phase = std::string("EndOfGame");
  rig.loop.advance(std::chrono::seconds(120));
  // The game is also in the match history, yet it must be queued once and leave one job.
  EXPECT_EQ(capture.named("ranked game ended, replay queued").size(), 1u);
  auto runs = capture.named("sync run");
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].field("trigger"), "app start");  // the highest pending trigger
  ASSERT_EQ(rig.state.jobs.size(), 1u);
  EXPECT_EQ(rig.state.jobs[0].state, JobState{state::Done{"https://site/match/BR1_1"}});
  EXPECT_EQ(rig.host.last_match, "https://site/match/BR1_1");
  EXPECT_EQ(capture.named("replay synced").size(), 1u);
  EXPECT_EQ(rig.host.proofs, 1);
  EXPECT_EQ(rig.host.verified, "ana#BR1");
  EXPECT_EQ(load_sync_state(rig.dir / "sync.json"), rig.state);
  EXPECT_EQ(load_account(rig.dir / "account.json").riot_id, "ana#BR1");
}

TEST(SyncLoop, ManualWakeRunsAtOnce) {
  LoopRig rig;
  log::Capture capture;
  rig.start();
  rig.loop.advance(std::chrono::seconds(10));
  rig.wake.notify();
  // Ten milliseconds is far below the 2 s tick, so the second run can only come from the wake. The
  // first was the run at app start.
  rig.loop.advance(std::chrono::milliseconds(10));
  auto runs = capture.named("sync run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].field("trigger"), "manual");
}

}  // namespace
}  // namespace tvl::sync
