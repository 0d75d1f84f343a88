// The sync loop over the app state: ticks against the fake League client and the fake site that
// end with a queued replay and the client state.
#include <gtest/gtest.h>

#include "support/app_rig.hpp"
#include "app/sync_host.hpp"
#include "log/log.hpp"
#include "support/league_bench.hpp"
#include "support/process.hpp"
#include "sync/api_site.hpp"
#include "sync/store.hpp"

namespace tvl::app {
namespace {

using test::answer;

// Member order matters here: host is built from rig and bench, site from the app's api, and loop
// from all of them, so each has to be declared after what it uses. The loop is given the app's own
// sync state, lock and wake, which is why the tests can read its effects through rig.app and the
// files in rig.dir.
struct LeagueOnTheApp {
  test::AppRig rig;
  test::LeagueBench bench;
  test::FakeLeagueClient& league = bench.fake;
  AppSyncHost host{rig.shell, rig.app, bench.locator, bench.system, bench.ca.root_pem};
  sync::ApiSite site{*rig.app->api};
  sync::SyncLoop loop{sync::LoopParts{rig.loop.clock, host, host, site, rig.app->sync_state.lock,
                                      rig.app->sync_state.state, rig.app->sync_wake, rig.app->data_dir}};

  // One tick runs to its end before the virtual clock moves on five seconds, so the next tick
  // starts at a later time without any real waiting.
  void tick() {
    rig.loop.run(loop.tick());
    rig.loop.advance(std::chrono::seconds(5));
  }
};

TEST(SyncHost, AFinishedRankedGameStoredByTheSiteBecomesAReplayJob) {
  LeagueOnTheApp t;
  t.rig.store_token();
  t.rig.site.route("GET", "/api/desktop/me", answer(200, R"({"riotId":"Ana#BR1","platform":"BR1"})"));
  t.rig.site.route("GET", "/api/desktop/home", answer(200, R"({"matches":[]})"));
  t.rig.site.route("POST", "/api/desktop/game-ended", answer(200, R"({"state":"stored"})"));
  t.league.set_summoner(json::Json{{"puuid", "p-1"}});

  t.league.set_phase("InProgress");
  // The game id 77 put into the session here is the one expected later in the report to the site
  // and in the stored job.
  t.league.set_session(json::Json{{"gameData", {{"gameId", 77}, {"queue", {{"id", 420}}}}}});
  t.tick();
  EXPECT_EQ(t.rig.app->status.get().client, "InProgress");
  EXPECT_TRUE(t.rig.site.requests_to("/api/desktop/game-ended").empty());

  t.league.set_phase("EndOfGame");
  // The client no longer offers the session once the game has ended, so the id in the report has
  // to come from what an earlier tick noted.
  t.league.set_session(std::nullopt);
  // At most 24 ticks, or 120 virtual seconds, are allowed for the report. The loop stops at the
  // first request, so the count of one below covers the ticks up to that point.
  for (int i = 0; i < 24 && t.rig.site.requests_to("/api/desktop/game-ended").empty(); ++i) t.tick();
  auto asked = t.rig.site.requests_to("/api/desktop/game-ended");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(json::parse(asked[0].body).value(), (json::Json{{"gameId", 77}, {"platformId", "BR1"}}));

  EXPECT_EQ(t.rig.app->status.get().client, "EndOfGame");
  // Reading sync.json back shows that the job reached the disk and not only the state in memory.
  auto saved = sync::load_sync_state(t.rig.dir / "sync.json");
  ASSERT_FALSE(saved.jobs.empty());
  EXPECT_EQ(saved.jobs.front().game.game_id, 77);
  EXPECT_EQ(t.rig.app->home_data.get(), json::parse(R"({"matches":[]})").value());
  EXPECT_GE(t.rig.changed_events(), 2u);
}

TEST(SyncHost, ASyncRunThatSentReplaysStartsTheCoachRequestedClips) {
  LeagueOnTheApp t;
  t.rig.store_token();
  t.rig.site.route("GET", "/api/desktop/clip-requests", answer(200, R"({"requests":[]})"));
  t.host.after_replays_sent();
  // The request is not there when after_replays_sent returns, so the loop is settled again and
  // again until the site has seen it.
  EXPECT_TRUE(test::eventually([&] {
    t.rig.loop.settle();
    return t.rig.site.requests_to("/api/desktop/clip-requests").size() == 1;
  }));
}

TEST(SyncHost, NoClientIsClosedAndSignedOutRunsNothing) {
  LeagueOnTheApp t;
  t.league.set_phase("Lobby");
  t.tick();
  EXPECT_EQ(t.rig.app->status.get().client, "Lobby");
  EXPECT_TRUE(t.rig.site.requests().empty()) << "signed out: nothing asked of the site";

  t.league.stop();
  t.tick();
  EXPECT_EQ(t.rig.app->status.get().client, "fechado");
}

TEST(SyncHost, DetectionReportGoesOutMaskedWithoutAToken) {
  LeagueOnTheApp t;
  t.rig.store_token();
  t.rig.site.route("POST", "/api/desktop/diagnostics", answer(204));
  // These values drive the masking: the note's C:\Users\ana has to leave as %USERPROFILE%, with
  // the rest of the path unchanged.
  t.bench.system.environment["USERPROFILE"] = "C:\\Users\\ana";
  t.bench.system.environment["USERNAME"] = "ana";
  t.bench.locator.note_client_line("lockfile C:\\Users\\ana\\League\\lockfile: unreadable format");
  log::Capture log;
  t.host.start_detection_report("abrindo");
  ASSERT_TRUE(test::eventually([&] {
    t.rig.loop.settle();
    return !log.named("detection report sent").empty();
  }));
  auto sent = t.rig.site.requests_to("/api/desktop/diagnostics");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body).value();
  EXPECT_EQ(body["kind"], "client-detection");
  EXPECT_EQ(body["client"], "abrindo");
  EXPECT_EQ(body["attempts"], json::Json::array({"lockfile %USERPROFILE%\\League\\lockfile: unreadable format"}));
  // A token was stored above, so the missing header shows that the report leaves it out even when
  // the member is signed in.
  EXPECT_FALSE(sent[0].header("authorization"));
}

}  // namespace
}  // namespace tvl::app
