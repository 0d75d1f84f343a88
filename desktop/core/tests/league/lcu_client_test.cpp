// LcuClient against the fake League client, found through its lockfile.
#include <gtest/gtest.h>

#include "league/lcu_client.hpp"
#include "log/log.hpp"
#include "sync/lcu_host.hpp"
#include "support/league_bench.hpp"

namespace tvl::league {
namespace {

using namespace std::chrono_literals;
using test::FakeLeagueClient;
using test::TestCa;

// The fixed token lets one test look for it in the log. The rig is a base class and so is built
// before capture, which means the capture holds only what is logged after the fake and the locator
// are up.
struct League : test::LeagueRig {
  log::Capture capture;

  League() : LeagueRig("tok-Zx9_secret") {}
  // Goes through the locator, so the lockfile written by the fake has to be in place. A failed
  // search makes value() throw, which fails the test at this call.
  LcuClient connect() { return lcu_connect(locator, ca.root_pem).value(); }
  template <class T>
  T run(Task<T> task) {
    // Drives the task on the rig's loop until it finishes, so the tests can read as plain
    // sequential calls.
    return loop.run(std::move(task));
  }
};

TEST(LcuClient, ConnectsThroughTheLockfileAndAuthenticates) {
  League l;
  auto c = l.connect();
  EXPECT_EQ(c.base(), "https://127.0.0.1:" + std::to_string(l.fake.port()));
  l.fake.set_phase("ChampSelect");
  EXPECT_EQ(l.run(c.gameflow_phase()), "ChampSelect");
  // A client without a phase is reported as the text "None", not as an error or an empty value.
  l.fake.set_phase(std::nullopt);
  EXPECT_EQ(l.run(c.gameflow_phase()), "None");

  auto seen = l.fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_TRUE(seen[0].header("authorization")->starts_with("Basic "));

  // A wrong password is the client's 401.
  auto wrong = LcuClient::create(c.base(), "other", l.ca.root_pem).value();
  // The same port and root with another password still reach the fake, so the 401 comes from its
  // check of the header and not from a failed connection.
  EXPECT_EQ(l.run(wrong.gameflow_phase()).error(), LcuError::http_status("/lol-gameflow/v1/gameflow-phase", 401));

  // The token is sent, never logged.
  for (const auto& e : l.capture.events()) {
    // Neither text may turn up in a formatted line, so the check covers the fields of an event as
    // well as its message.
    EXPECT_EQ(format_line(e).find("tok-Zx9_secret"), std::string::npos);
    EXPECT_EQ(format_line(e).find("dG9rLVp4OV9zZWNyZXQ"), std::string::npos);
  }
}

TEST(LcuClient, TypedQueries) {
  League l;
  auto c = l.connect();
  l.fake.set_session(json::Json{{"gameData", {{"gameId", 77}, {"queue", {{"id", 440}}}}}});
  l.fake.set_summoner(json::Json{{"puuid", "puuid-1"}, {"gameName", "Me"}});
  EXPECT_EQ(l.run(c.game_session()).value(), (std::optional<GameSession>{{77, 440}}));
  EXPECT_EQ(l.run(c.current_puuid()).value(), std::optional<std::string>("puuid-1"));
  // With nothing set, both queries still succeed and hold an empty optional. Callers can thus tell
  // "no game" from a failed call.
  l.fake.set_session(std::nullopt);
  l.fake.set_summoner(std::nullopt);
  EXPECT_EQ(l.run(c.game_session()).value(), std::optional<GameSession>{});
  EXPECT_EQ(l.run(c.current_puuid()).value(), std::optional<std::string>{});
}

TEST(LcuClient, MatchHistoryClampsAndSingleMatch) {
  League l;
  auto c = l.connect();
  std::vector<json::Json> games;
  // Ids run from 1000 down to 941, newest first. Sixty records are more than the cap of 50, so the
  // size check below shows the clamp and not the end of the list.
  for (int i = 0; i < 60; ++i) games.push_back(test::ranked_record(1000 - i));
  l.fake.set_matches(games);
  const std::string path = "/lol-match-history/v1/products/lol/current-summoner/matches";

  // The count is clamped to 1..50 before the path is built: 0 asks for one record and 100 for
  // fifty. The end index is exclusive, as endIndex=1 brings back one record.
  EXPECT_EQ(l.run(c.recent_matches(0))->size(), 1u);
  EXPECT_EQ(l.run(c.recent_matches(100))->size(), 50u);
  auto asked = l.fake.requests_to(path);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].query, "begIndex=0&endIndex=1");
  EXPECT_EQ(asked[1].query, "begIndex=0&endIndex=50");

  // Among the newest 20: no single-game request.
  sync::LcuSyncClient host(c);
  // Id 990 is the eleventh record, counted down from 1000, so the history answer already holds it.
  auto recent = l.run(sync::find_match(host, 990));
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->game_id, 990);
  EXPECT_TRUE(l.fake.requests_to("/lol-match-history/v1/games/990").empty());

  // Older: the single-game request, accepted only for the game asked for.
  l.fake.set_game(900, test::ranked_record(900, 440));
  // The answer for 901 carries id 5. Taking it unchecked would attach another game's data to 901,
  // so find_match has to compare ids.
  l.fake.set_game(901, test::ranked_record(5));
  auto older = l.run(sync::find_match(host, 900));
  ASSERT_TRUE(older);
  EXPECT_EQ(*older, (MatchSummary{900, 440, "BR1", 1700000000000, 1800, "MATCHED_GAME", "14.23.1.2"}));
  EXPECT_EQ(l.run(sync::find_match(host, 901)), std::nullopt);
  // No answer is set for 902, so it ends as empty through the other way, the absent game.
  EXPECT_EQ(l.run(sync::find_match(host, 902)), std::nullopt);
  // Shows that 901 was really asked for, so the empty result above comes from the check of the
  // answer.
  EXPECT_EQ(l.fake.requests_to("/lol-match-history/v1/games/901").size(), 1u);
}

TEST(LcuClient, OnlyTheTwoReplayPosts) {
  League l;
  auto c = l.connect();
  l.fake.set_replays_folder(l.dir.path() / "Replays");
  l.fake.set_replay(4711, "BR1", {{"state", "download"}, {"downloadProgress", 0}});

  // Connecting may already have sent requests, so the refusals are measured against this count.
  const auto before = l.fake.requests().size();
  // Each entry misses by one thing: a foreign path, a trailing slash, or a permitted path under
  // DELETE or PATCH instead of POST.
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/lol-perks/v1/pages"},
           {"POST", "/lol-replays/v1/rofls/4711/download/"},
           {"DELETE", "/lol-replays/v1/rofls/4711/download"},
           {"PUT", "/lol-gameflow/v1/session"},
           {"PATCH", "/lol-replays/v2/metadata/4711/create"}}) {
    auto r = l.run(c.request(method, path));
    ASSERT_FALSE(r) << method << " " << path;
    // The text says POST whatever method was tried, so the DELETE, PUT and PATCH entries expect it
    // too.
    EXPECT_EQ(lcu_error_text(r.error()), "POST " + path + " is not allowed");
  }
  EXPECT_EQ(l.fake.requests().size(), before);

  auto match = MatchSummary{4711, 420, "BR1", 1700000000000, 1800, "MATCHED_GAME", "14.23.1.2"};
  EXPECT_TRUE(l.run(c.create_replay_metadata(match)));
  EXPECT_TRUE(l.run(c.request_replay_download(4711)));
  auto created = l.fake.requests_to("/lol-replays/v2/metadata/4711/create");
  ASSERT_EQ(created.size(), 1u);
  // gameEnd is derived, as the summary has only a start in milliseconds and a length in seconds:
  // 1700000000000 + 1800 * 1000 = 1700001800000.
  EXPECT_EQ(json::parse(created[0].body).value(),
            (json::Json{{"gameId", 4711}, {"gameType", "MATCHED_GAME"}, {"queueId", 420}, {"gameEnd", 1700001800000}}));
  EXPECT_EQ(created[0].header("content-type"), "application/json");
  EXPECT_EQ(json::parse(l.fake.requests_to("/lol-replays/v1/rofls/4711/download")[0].body).value(),
            (json::Json{{"componentType", "replay-button_match-history"}}));
  // The fake answers the download by writing the file and moving the state from "download" to
  // "watch", so both checks depend on the request above having been sent.
  EXPECT_TRUE(std::filesystem::exists(l.dir.path() / "Replays" / "BR1-4711.rofl"));
  EXPECT_EQ((*l.run(c.replay_metadata(4711)))->at("state"), "watch");
  EXPECT_EQ(l.run(c.replays_folder()).value(), std::optional<std::string>((l.dir.path() / "Replays").string()));
}

TEST(LcuClient, FailuresAndTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(FakeLeagueClient&)> script;
    // Empty means the call must succeed without a session; otherwise the error text must begin
    // with this.
    std::string text;
  };
  const Case cases[] = {
      {"404 is no value", [](FakeLeagueClient&) {}, ""},
      {"500", [](FakeLeagueClient& f) { f.fail("GET", "/lol-gameflow/v1/session", 500); },
       "LCU /lol-gameflow/v1/session answered HTTP 500"},
      {"not JSON", [](FakeLeagueClient& f) {
         f.peer().route("GET", "/lol-gameflow/v1/session", {.status = 200, .body = "<html>"});
       }, ""},
      {"stopped", [](FakeLeagueClient& f) { f.stop(); }, "League client not running"},
      {"stalled", [](FakeLeagueClient& f) { f.peer().route("GET", "/lol-gameflow/v1/session", {.stall = true}); },
       "LCU transport error: request timed out"},
      {"cut short", [](FakeLeagueClient& f) {
         f.peer().route("GET", "/lol-gameflow/v1/session", {.body = std::string(1000, 'x'), .cut_after = 10});
       }, "LCU transport error: "},
  };
  for (const auto& c : cases) {
    League l;
    c.script(l.fake);
    // Built directly and not through the lockfile, so that the 300 ms timeout can be given. The
    // stalled case waits for it to run out.
    auto client = LcuClient::create("https://127.0.0.1:" + std::to_string(l.fake.port()), l.fake.token(), l.ca.root_pem,
                                    300ms).value();
    auto r = l.run(client.game_session());
    if (c.text.empty()) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, std::optional<GameSession>{}) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only the start is compared, because the end of a transport message depends on how the
      // connection broke.
      EXPECT_TRUE(lcu_error_text(r.error()).starts_with(c.text)) << c.name << ": " << lcu_error_text(r.error());
      // The port changes with each client start, so the address is kept out of the texts.
      EXPECT_EQ(lcu_error_text(r.error()).find("127.0.0.1:"), std::string::npos) << c.name;
    }
  }
}

TEST(LcuConnect, SearchFailuresBecomeTheirErrors) {
  League l;
  // Without the lockfile the search has only the process table left, and that holds just the Riot
  // Client.
  std::filesystem::remove(l.fake.lockfile());
  l.processes.add(3, "RiotClientUx.exe");
  EXPECT_EQ(lcu_connect(l.locator, l.ca.root_pem).error(), LcuError::of(LcuError::Kind::RiotClientOnly));
}

}  // namespace
}  // namespace tvl::league
