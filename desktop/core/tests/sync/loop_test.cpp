#include "sync/loop.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "log/log.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::sync {
namespace {

using test::FakeClient;

class FakeEnded : public GameEndedHost {
 public:
  bool signed_in() override { return true; }
  bool game_process_running() override { return false; }
  std::optional<json::Json> home_data() override { return std::nullopt; }
  std::optional<std::string> account_platform() override { return std::string("BR1"); }
  runtime::Task<void> load_me() override { co_return; }
  runtime::Task<std::expected<api::GameEnded, api::ApiError>> game_ended(std::int64_t, std::string) override {
    co_return api::GameEnded::Pending;
  }
  runtime::Task<void> game_stored(std::int64_t, std::string) override { co_return; }
};

class FakeLoopHost : public LoopHost {
 public:
  FakeClient proto;
  FakeClient* last = nullptr;
  bool league_running = true;
  bool signed_in_ = true;
  SyncGate activity = SyncGate::Free;
  std::string state_text;
  std::vector<std::string> client_lines;
  int detection_reports = 0, changes = 0, proofs = 0;
  bool held = false;
  std::optional<std::string> verified, last_match;

  std::expected<std::unique_ptr<LoopClient>, std::string> connect() override {
    if (!league_running) return std::unexpected(std::string("fechado"));
    auto c = std::make_unique<FakeClient>(proto);
    last = c.get();
    return c;
  }
  bool client_process_running() override { return league_running; }
  void note_client_line(std::string line) override { client_lines.push_back(std::move(line)); }
  void set_client_state(std::string text) override { state_text = std::move(text); }
  std::string client_state() override { return state_text; }
  void start_detection_report(std::string) override { ++detection_reports; }
  bool signed_in() override { return signed_in_; }
  SyncGate game_activity() override { return activity; }
  runtime::Task<ProofOutcome> prove_account(std::string) override {
    ++proofs;
    co_return proof::Verified{{"ana#BR1", "BR1", false}};
  }
  runtime::Task<void> reload_me_and_home() override { co_return; }
  bool set_verified_account(std::optional<std::string> id) override { return std::exchange(verified, id) != id; }
  bool set_schedule_status(bool h, std::optional<std::int64_t>) override { return std::exchange(held, h) != h; }
  void set_syncing(bool) override {}
  void set_last_sync(std::int64_t) override {}
  void set_busy_until(std::int64_t) override {}
  void set_last_match(std::string link) override { last_match = std::move(link); }
  void emit_changed() override { ++changes; }
  void after_replays_sent() override {}
  void start_refresh_home() override {}
};

struct Rig {
  tvl::test::Loop loop;
  tvl::test::TempDir dir;
  FakeLoopHost host;
  FakeEnded ended;
  test::FakeSite site{loop.clock};
  runtime::AsyncMutex lock;
  SyncState state;
  runtime::Notify wake;
  std::unique_ptr<SyncLoop> sync;
  Rig() {
    host.proto.folder = dir.path();
    host.proto.phase = std::string("Lobby");
  }
  void start() {
    sync = std::make_unique<SyncLoop>(LoopParts{loop.clock, host, ended, site, lock, state, wake, dir.path()});
    loop.spawn(sync->run());
  }
};

TEST(SyncLoop, WithoutAClientTicksEveryTwoSecondsAndReportsOnce) {
  Rig rig;
  rig.host.league_running = false;
  rig.start();
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(rig.host.state_text, "fechado");
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "sync.json"));
  // A client process whose API never answers: the report starts once, 60 s after it was seen.
  rig.host.league_running = true;
  rig.host.proto.phase = std::unexpected(ClientError{true, "League client not running"});
  rig.loop.advance(std::chrono::seconds(59));
  EXPECT_EQ(rig.host.detection_reports, 0);
  rig.loop.advance(std::chrono::seconds(4));
  EXPECT_EQ(rig.host.detection_reports, 1);
  rig.loop.advance(std::chrono::seconds(200));
  EXPECT_EQ(rig.host.detection_reports, 1);
  EXPECT_EQ(rig.host.state_text, "abrindo");
  EXPECT_EQ(rig.host.client_lines.front(), "LCU 127.0.0.1 did not answer: League client not running");
}

TEST(SyncLoop, SignedOutLogsTheGateOnceAndRunsNothing) {
  Rig rig;
  rig.host.signed_in_ = false;
  log::Capture capture;
  rig.start();
  rig.loop.advance(std::chrono::seconds(30));
  auto gates = capture.named("sync gate");
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].field("gate"), "client=free signed_in=false");
  EXPECT_TRUE(capture.named("sync run").empty());
  EXPECT_EQ(rig.host.state_text, "Lobby");
}

TEST(SyncLoop, RankedGameFromItsEndToTheSiteAndAfterARestart) {
  Rig rig;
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
  EXPECT_EQ(load_account(rig.dir / "account.json").riotId, "ana#BR1");
}

TEST(SyncLoop, ManualWakeRunsAtOnce) {
  Rig rig;
  log::Capture capture;
  rig.start();
  rig.loop.advance(std::chrono::seconds(10));
  rig.wake.notify();
  rig.loop.advance(std::chrono::milliseconds(10));
  auto runs = capture.named("sync run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].field("trigger"), "manual");
}

}  // namespace
}  // namespace tvl::sync
