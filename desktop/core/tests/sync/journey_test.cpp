// A ranked game from its end in the fake League client to the fake site and its storage: the sync
// loop with the real client and site hosts over loopback HTTPS, on the manual clock, and what the
// data folder holds after a restart.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "api/api.hpp"
#include "files/digest.hpp"
#include "support/fake_tokens.hpp"
#include "support/league_bench.hpp"
#include "support/sync_fakes.hpp"
#include "log/log.hpp"
#include "support/fake_peer.hpp"
#include "support/process.hpp"
#include "sync/api_site.hpp"
#include "sync/lcu_host.hpp"
#include "sync/queue.hpp"

namespace tvl::sync {
namespace {

namespace tt = tvl::test;
using Route = tt::FakePeer::Route;
using namespace std::chrono_literals;

constexpr std::int64_t kGame = 77;
constexpr const char* kGameEnded = "/api/desktop/game-ended";
constexpr const char* kClaim = "/api/desktop/replays";
constexpr const char* kFinish = "/api/desktop/replays/complete";
constexpr const char* kStorage = "/desktop-replays/BR1-77.rofl";
constexpr const char* kMatchUrl = "https://site.test/match/BR1_77";

class LeagueHost : public test::RecordingLoopHost {
 public:
  LeagueHost(league::Locator& locator, std::string root) : locator_(locator), root_(std::move(root)) {}
  std::expected<std::unique_ptr<LoopClient>, std::string> connect() override {
    auto c = league::lcu_connect(locator_, root_);
    if (!c) return std::unexpected(std::string("fechado"));
    return std::make_unique<ConnectedLcu>(std::move(*c));
  }

 private:
  league::Locator& locator_;
  std::string root_;
};

// The game-ended report's side of the application: the site's answer through the site API, and
// on "stored" the replay job as the application queues it (under the sync state's lock, saved).
class SiteGameEnded : public GameEndedHost {
 public:
  SiteGameEnded(api::Api& api, runtime::AsyncMutex& lock, SyncState& state, std::filesystem::path sync_file,
                runtime::Clock& clock)
      : api_(api), lock_(lock), state_(state), sync_file_(std::move(sync_file)), clock_(clock) {}
  std::vector<std::string> stored;  // the match ids of the grades watch

  bool signed_in() override { return true; }
  bool game_process_running() override { return false; }
  std::optional<json::Json> home_data() override { return std::nullopt; }
  std::optional<std::string> account_platform() override { return std::string("BR1"); }
  runtime::Task<void> load_me() override { co_return; }
  runtime::Task<std::expected<api::GameEnded, api::ApiError>> game_ended(std::int64_t game_id,
                                                                       std::string platform_id) override {
    json::Json body = json::Json::object();
    body["gameId"] = game_id;
    body["platformId"] = std::move(platform_id);
    auto r = co_await api_.game_ended(std::move(body));
    co_return r;
  }
  runtime::Task<void> game_stored(std::int64_t game_id, std::string match_id) override {
    stored.push_back(std::move(match_id));
    auto guard = co_await lock_.lock();
    if (queue_game(state_, game_id, std::nullopt, clock_.unix_seconds())) {
      auto saved = save_sync_state(state_, sync_file_);
      EXPECT_TRUE(saved);
    }
  }

 private:
  api::Api& api_;
  runtime::AsyncMutex& lock_;
  SyncState& state_;
  std::filesystem::path sync_file_;
  runtime::Clock& clock_;
};

Route reply(int status, std::string body, net::Headers headers = {}) {
  Route r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}
Route ok(std::string body) { return reply(200, std::move(body)); }

tt::FakePeer::Options tls(const tt::TestCa& ca) {
  tt::FakePeer::Options o;
  o.tls = ca.leaf;
  return o;
}

// The fake League client, the fake site with its storage, and one sync loop over a data folder.
struct Journey : tvl::test::LeagueRig {
  std::filesystem::path data = dir.path() / "data";
  std::filesystem::path replays = dir.path() / "Replays";
  // Virtual Unix seconds at which each site path was asked, in order.
  std::mutex arrivals_m;
  std::map<std::string, std::vector<std::int64_t>> arrivals;
  tt::FakePeer site{tls(ca)};  // the site and its storage
  std::shared_ptr<tt::FakeTokens> tokens = std::make_shared<tt::FakeTokens>();
  api::Api api{{site.url()}, tokens, loop.clock, net::Trust::system_plus(ca.root_pem)};
  ApiSite site_host{api};
  runtime::AsyncMutex lock;
  SyncState state;
  runtime::Notify wake;
  LeagueHost host{locator, ca.root_pem};
  SiteGameEnded ended{api, lock, state, data / "sync.json", loop.clock};
  std::unique_ptr<SyncLoop> sync;
  runtime::TaskHandle task;

  Journey() {
    std::filesystem::create_directories(data);
    fake.set_phase("InProgress");
    fake.set_session(json::Json{{"gameData", {{"gameId", kGame}, {"queue", {{"id", 420}}}}}});
    fake.set_summoner(json::Json{{"puuid", "p-1"}});
    fake.set_matches({tvl::test::ranked_record(kGame)});
    fake.set_replay(kGame, "BR1", json::Json{{"state", "download"}});
    fake.set_replays_folder(replays);
    answer(kGameEnded, {ok(R"({"state":"stored"})")});
    answer(kClaim, {upload_ticket()});
    answer(kStorage, {ok("")}, "PUT");
    answer(kFinish, {ok(json::write_compact(json::Json{{"matchUrl", kMatchUrl}}))});
  }
  ~Journey() {
    stop();
    site.stop();
    fake.stop();
  }

  Route upload_ticket() const {
    auto url = site.url() + kStorage + "?X-Amz-Signature=s1g";
    return ok(json::write_compact(json::Json{{"state", "upload"}, {"uploadUrl", url}}));
  }
  // Answers `path` with `routes` in order (the last repeating), noting when each request came.
  void answer(const std::string& path, std::vector<Route> routes, std::string method = "POST") {
    for (auto& r : routes) {
      r.respond = [this, path, status = r.status, headers = r.headers, body = r.body](const net::ServerRequest&) {
        std::lock_guard lk(arrivals_m);
        arrivals[path].push_back(loop.clock.unix_seconds());
        return net::ServerResponse{status, headers, body, {}};
      };
    }
    site.sequence(std::move(method), path, std::move(routes));
  }
  std::vector<std::int64_t> asked(const std::string& path) {
    std::lock_guard lk(arrivals_m);
    return arrivals[path];
  }

  void start() {
    sync = std::make_unique<SyncLoop>(LoopParts{loop.clock, host, ended, site_host, lock, state, wake, data});
    task = runtime::spawn(loop.executor(), "sync loop", sync->run());
  }
  void stop() {
    task.cancel();
    loop.settle();
    sync.reset();
  }
  // A restart: a fresh loop over the same data folder, its state read from sync.json.
  void restart() {
    stop();
    state = load_sync_state(data / "sync.json");
    start();
  }

  // Moves virtual time on in quarter seconds until `done` holds; false after `limit`.
  template <class Done>
  bool run_until(Done done, runtime::Duration limit = 10min) {
    for (auto end = loop.clock.steady() + limit; !done();) {
      if (loop.clock.steady() >= end) return false;
      loop.advance(250ms);
    }
    return true;
  }
  const Job* job() const { return state.jobs.empty() ? nullptr : &state.jobs.front(); }
  template <class S>
  bool job_is() const {
    return job() && std::holds_alternative<S>(job()->state);
  }
  bool settled() { return std::ranges::count(load_finished(data / "finished.json").settled, kGame) == 1; }

  // The game is played and ends: the loop sees it in progress, then at its end.
  void play_and_end() {
    start();
    ASSERT_TRUE(run_until([&] { return state.live_game.has_value(); }));
    EXPECT_TRUE(host.held);
    fake.set_session(std::nullopt);
    fake.set_phase("EndOfGame");
  }
};

std::vector<net::ServerRequest> complete_puts(const tt::FakePeer& peer) {
  std::vector<net::ServerRequest> out;
  for (const auto& r : peer.requests())
    if (r.request.method == "PUT" && r.complete) out.push_back(r.request);
  return out;
}

// What every journey ends with: the job done with its link, the site told once, the same after
// a restart.
void expect_sent(Journey& j, const std::string& name) {
  ASSERT_TRUE(j.job_is<state::Done>()) << name;
  EXPECT_EQ(j.job()->state, JobState{state::Done{kMatchUrl}}) << name;
  EXPECT_EQ(j.state.synced, std::vector<std::int64_t>{kGame}) << name;
  EXPECT_EQ(j.host.last_match, kMatchUrl) << name;
  EXPECT_EQ(j.ended.stored, std::vector<std::string>{"BR1_77"}) << name;
  EXPECT_EQ(j.fake.requests_to("/lol-replays/v1/rofls/77/download").size(), 1u) << name;

  auto file = j.replays / "BR1-77.rofl";
  auto digest = files::file_sha256(file);
  ASSERT_TRUE(digest) << name;
  auto claim = j.site.requests_to(kClaim).back();
  EXPECT_EQ(claim.body, json::write_compact(json::Json{{"gameId", kGame}, {"platformId", "BR1"}, {"queueId", 420},
                                                       {"sha256", digest->sha256}, {"sizeBytes", digest->size}}))
      << name;
  auto puts = complete_puts(j.site);
  ASSERT_EQ(puts.size(), 1u) << name;
  EXPECT_EQ(puts[0].body.size(), digest->size) << name;
  EXPECT_EQ(puts[0].header("authorization"), std::nullopt) << name;
  ASSERT_EQ(j.site.requests_to(kFinish).size(), 1u) << name;
  EXPECT_EQ(j.site.requests_to(kFinish)[0].body, R"({"gameId":77,"platformId":"BR1"})") << name;
  for (const auto& r : j.site.requests_to(kGameEnded)) EXPECT_EQ(r.body, R"({"gameId":77,"platformId":"BR1"})") << name;

  // After a restart the job is still done and nothing goes to the site again.
  EXPECT_EQ(load_sync_state(j.data / "sync.json"), j.state) << name;
  auto claims = j.site.requests_to(kClaim).size(), reports = j.site.requests_to(kGameEnded).size();
  j.restart();
  EXPECT_EQ(j.job()->state, JobState{state::Done{kMatchUrl}}) << name;
  j.loop.advance(2min);
  EXPECT_EQ(j.job()->state, JobState{state::Done{kMatchUrl}}) << name;
  EXPECT_EQ(j.site.requests_to(kClaim).size(), claims) << name;
  EXPECT_EQ(j.site.requests_to(kGameEnded).size(), reports) << name;
  EXPECT_EQ(load_sync_state(j.data / "sync.json").jobs.at(0).state, JobState{state::Done{kMatchUrl}}) << name;
}

TEST(SyncJourney, RankedGameReachesTheSite) {
  struct Case {
    std::string name;
    std::vector<Route> game_ended;  // empty: "stored" at once
    std::vector<Route> claims_before;  // answers before the upload ticket
    std::size_t reports, claims_sent;
    std::int64_t claim_gap_at_least;   // seconds between the first two claims
    std::int64_t report_gap_at_least;  // seconds between the first two game-ended reports
    int invalidations;
  };
  const auto stored = ok(R"({"state":"stored"})"), pending = ok(R"({"state":"pending"})");
  const auto limited = reply(429, R"({"error":"slow down"})", {{"retry-after", "120"}});
  const auto unauthorised = reply(401, "");
  for (const auto& c : std::vector<Case>{
           {"plain", {}, {}, 1, 1, 0, 0, 0},
           {"claim_rate_limited", {}, {limited}, 1, 2, 60, 0, 0},
           {"claim_401_then_200", {}, {unauthorised}, 1, 2, 0, 0, 1},
           {"pending_then_stored", {pending, stored}, {}, 2, 1, 0, 15, 0},
       }) {
    Journey j;
    if (!c.game_ended.empty()) j.answer(kGameEnded, c.game_ended);
    if (!c.claims_before.empty()) {
      auto routes = c.claims_before;
      routes.push_back(j.upload_ticket());
      j.answer(kClaim, routes);
    }
    log::Capture logs;
    j.play_and_end();
    ASSERT_TRUE(j.run_until([&] { return j.job_is<state::Done>() && j.settled(); })) << c.name;

    auto reports = j.asked(kGameEnded), claims = j.asked(kClaim);
    ASSERT_EQ(reports.size(), c.reports) << c.name;
    ASSERT_EQ(claims.size(), c.claims_sent) << c.name;
    if (c.claims_sent > 1) {
      EXPECT_GE(claims[1] - claims[0], c.claim_gap_at_least) << c.name;
    }
    if (c.reports > 1) {
      EXPECT_GE(reports[1] - reports[0], c.report_gap_at_least) << c.name;
    }
    EXPECT_EQ(j.tokens->invalidations, c.invalidations) << c.name;
    if (c.invalidations > 0) {
      auto sent = j.site.requests_to(kClaim);
      EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1") << c.name;
      EXPECT_EQ(sent[1].header("authorization"), "Bearer token-2") << c.name;
    }
    if (c.name == "claim_rate_limited") {
      auto limits = logs.named("platform limit reached");
      ASSERT_EQ(limits.size(), 1u);
      EXPECT_EQ(limits[0].field("wait_s"), "120");
    }
    EXPECT_EQ(logs.named("replay step: sent").size(), 1u) << c.name;
    EXPECT_EQ(logs.named("replay synced").size(), 1u) << c.name;
    expect_sent(j, c.name);
  }
}

TEST(SyncJourney, MatchStartingDuringTheUploadDropsItAndTheJobIsSentLater) {
  Journey j;
  // A measured speed of 600,000 bytes a second gives the loading screen's pace of 300,000: the
  // 1 MiB replay takes about 3.5 s, and no 64 KiB chunk ends on a 250 ms check (the drop meets
  // a paced wait, never a chunk's file read).
  j.state.up_bps = 600'000;
  j.fake.set_replay_content(kGame, std::string(1 << 20, 'r'));
  log::Capture logs;
  j.play_and_end();
  ASSERT_TRUE(j.run_until([&] { return j.job_is<state::Local>(); }));

  // The next game loads: the upload goes, paced.
  j.fake.set_phase("InProgress");
  j.host.activity = SyncGate::LoadingScreen;
  ASSERT_TRUE(j.run_until([&] { return j.asked(kClaim).size() == 1; }));
  j.loop.advance(1s);
  EXPECT_TRUE(logs.named("replay upload stopped: the match started").empty());

  // The match starts: the PUT is dropped at the next check.
  j.host.activity = SyncGate::InMatch;
  j.loop.advance(250ms);
  ASSERT_EQ(logs.named("replay upload stopped: the match started").size(), 1u);
  EXPECT_TRUE(j.job_is<state::Local>());
  EXPECT_EQ(j.job()->tries, 0u);
  EXPECT_EQ(j.state.up_bps, 600'000u);  // a dropped upload measures nothing
  EXPECT_TRUE(j.site.requests_to(kFinish).empty());
  ASSERT_TRUE(tt::eventually([&] {
    for (const auto& r : j.site.requests())
      if (r.request.method == "PUT" && !r.complete) return true;
    return false;
  }));
  EXPECT_TRUE(complete_puts(j.site).empty());

  // Nothing goes during the match.
  j.loop.advance(2min);
  EXPECT_EQ(j.asked(kClaim).size(), 1u);
  EXPECT_TRUE(j.host.held);

  // After it the job is claimed again and sent whole.
  j.fake.set_phase("EndOfGame");
  j.host.activity = SyncGate::Free;
  ASSERT_TRUE(j.run_until([&] { return j.job_is<state::Done>() && j.settled(); }));
  EXPECT_EQ(j.asked(kClaim).size(), 2u);
  expect_sent(j, "match during the upload");
}

}  // namespace
}  // namespace tvl::sync
