/*
 * Runs the drills service against a fake site, a fake League client and a fake game, on a loop
 * whose clock the tests move by hand. A test starts a drill through the commands, sets what the
 * fakes answer, runs passes by hand or spawns the ticker, and then reads the shared state under
 * its lock, the page's view or the requests the fakes recorded. Time is part of the input:
 * refreshes, launch steps and timeouts depend on how far the clock was moved between passes.
 * Finished reports live as files in the drills folder, where the extension tells whether a report
 * waits to be sent or was set aside.
 */
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "drills/commands.hpp"
#include "drills/launcher.hpp"
#include "drills/service.hpp"
#include "drills/upload.hpp"
#include "support/case_name.hpp"
#include "support/fake_game.hpp"
#include "support/fake_input.hpp"
#include "support/fake_league_client.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/site_rig.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace tvl::drills {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;

FakePeer::Route answer(int status, std::string body) { return FakePeer::Route{.status = status, .body = std::move(body)}; }

// Member order matters. The site holds the loop that the constructor uses, and the certificate and
// folder must exist before the client and the game that are built from them. Destruction runs in
// reverse, so the rig lets go of the service before the fakes it talks to.
struct Rig {
  explicit Rig(bool with_client = true, std::shared_ptr<platform::Input> input = nullptr) {
    // Without a client the lockfile path below leads nowhere, which the service reports as League
    // not running.
    if (with_client) lcu.emplace(ca, dir / "league");
    DrillsConfig c;
    c.input = std::move(input);
    c.data_dir = dir.path();
    // The service gets the loop's clock, so launch steps fall due when a test advances time, not
    // in real time.
    c.clock = &loop().clock;
    // The lambda owns its copy of the path, so it stays valid independently of the rig.
    c.client.lockfile_path = [p = dir / "league" / "lockfile"] { return p.string(); };
    c.client.root_pem = ca.root_pem;
    c.live_base = game.base();
    c.catalog = dir / "combos";
    auto s = new_drills_service(std::move(c));
    // A constructor cannot use the ASSERT macros, because they return from the function they stand
    // in.
    EXPECT_TRUE(s);
    service = *s;
  }
  test::Loop& loop() { return site.loop; }
  // Runs one pass to its end. It does not advance the clock itself: a test that wants the next
  // launch step has to do that between calls.
  void pass(bool refresh_site = false, bool known = true) {
    loop().run(drills_loop(service, api, refresh_site, false, known));
  }
  // Returns the non-GET requests in the order they were recorded. It dereferences the client, so
  // it needs a rig built with one.
  std::vector<net::ServerRequest> writes() const {
    std::vector<net::ServerRequest> out;
    for (auto& r : lcu->requests())
      if (r.method != "GET") out.push_back(r);
    return out;
  }
  // A missing launch reads as Idle with the text "none", so a comparison with an expected state
  // fails normally where an empty optional would be dereferenced.
  Launch launch() { return lock_drills(*service)->launch.value_or(Launch::of(Launch::State::Idle, "none")); }

  test::SiteRig site;
  test::TestCa ca = test::TestCa::make();
  test::TempDir dir;
  std::optional<test::FakeLeagueClient> lcu;
  test::FakeGame game{ca};
  // An aliasing pointer with an empty owner: it points at the site rig's Api but never deletes it.
  // The site rig is declared earlier and so outlives it.
  std::shared_ptr<api::Api> api{std::shared_ptr<void>{}, &site.api};
  std::shared_ptr<DrillsService> service;
};

// An id outside the built-in list still gives an Armed, with just the id and a title filled in,
// which is how a test gets a drill that the service must refuse.
Armed drill(std::string id) {
  for (auto& a : builtin_drills())
    if (a.drillId == id) return a;
  Armed a;
  a.drillId = std::move(id);
  a.title = "x";
  return a;
}

// Counts by the path as given: posts to the sessions path below this one are not added to the
// catalogue's count.
std::size_t site_calls(Rig& rig, std::string_view path) { return rig.site.site.requests_to(path).size(); }

TEST(DrillsTicker, SiteEveryFiveMinutesAloneEveryThirtySecondsWhileThePagePings) {
  Rig rig(false);
  rig.site.site.route("GET", "/api/desktop/drills", answer(200, R"({"catalog":[],"best":{"last-hit-5":{"label":"41 CS"}}})"));
  // The ticker asks for this value through a lambda that captures it by reference, so changing it
  // here takes effect while the ticker runs.
  bool known = true;
  rig.loop().spawn(drills_ticker(rig.service, rig.api, [&] { return known; }));
  rig.loop().advance(601s);
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills"), 3u);  // 0, 300, 600
  EXPECT_EQ(lock_drills(*rig.service)->best["last-hit-5"]["label"], "41 CS");
  // An empty catalogue does not count as a list from the site, although the best results in the
  // same answer are taken.
  EXPECT_FALSE(lock_drills(*rig.service)->site_list);
  // Just over two 30 s intervals: one request at the first ping and two more after it take the
  // count from 3 to 6.
  for (int i = 0; i < 61; ++i) {
    rig.service->note_seen();
    rig.loop().advance(1s);
  }
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills"), 6u);  // the first ping forces one, then 30 s apart
  known = false;
  // Long enough for three five-minute refreshes, yet the count stays at 6 while the predicate says
  // false.
  rig.loop().advance(900s);
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills"), 6u);
  rig.service->refresh_now = true;
  known = true;
  // The ticker runs several times in these two seconds, but the request to refresh is used up by
  // one call, so the count goes from 6 to 7.
  rig.loop().advance(2s);
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills"), 7u);
}

// Without failures the flag chooses between 250 ms and 1 s. With n failures the delay is 250 ms
// doubled n times: 3 give 2000 ms, 7 give 32000 ms, and 8 would give 64000 ms but are capped at
// 60000 ms. The flag no longer matters then: one failure with false gives 500 ms, not a doubled
// second.
TEST(DrillsTicker, BackOffAfterFailedPasses) {
  EXPECT_EQ(tick_delay(0, true), 250ms);
  EXPECT_EQ(tick_delay(0, false), 1000ms);
  EXPECT_EQ(tick_delay(1, false), 500ms);
  EXPECT_EQ(tick_delay(3, true), 2000ms);
  EXPECT_EQ(tick_delay(7, true), 32000ms);
  EXPECT_EQ(tick_delay(8, true), 60000ms);
}

TEST(DrillsPass, SiteCatalogueArmedDrillAndTheArmedFallback) {
  Rig rig(false);
  // The answers are used in turn: the first pass gets a catalogue with an armed drill, the second
  // an HTTP 500, which sends it to the separate armed route.
  rig.site.site.sequence("GET", "/api/desktop/drills",
                         {answer(200, R"({"catalog":[{"drillId":"lvl3-race","title":"Site","target":[1,"s","L"]}],)"
                                      R"("armed":{"drillId":"last-hit-5","armId":"a1","title":"A","target":[1,"cs","L"]}})"),
                          answer(500, "{}")});
  rig.site.site.route("GET", "/api/desktop/drills/armed", answer(200, R"({"armed":{"drillId":"nope","title":"B","target":[1,"x","L"]}})"));
  rig.pass(true);
  {
    // The block ends the lock before the next pass, which has to reach the same state.
    auto s = lock_drills(*rig.service);
    ASSERT_EQ(s->list.size(), 1u);
    EXPECT_TRUE(s->site_list);
    EXPECT_TRUE(s->best.is_null());
    ASSERT_TRUE(s->runner);
    EXPECT_EQ(s->runner->drill.armId, "a1");
    // Removes the a1 runner, so that the missing runner checked after the second pass is a result
    // of that pass.
    s->runner.reset();
  }
  rig.pass(true);
  auto s = lock_drills(*rig.service);
  // The failed refresh keeps the one-entry list from the first pass.
  EXPECT_EQ(s->list.size(), 1u);
  EXPECT_EQ(s->armed->drillId, "nope");  // shown, but no runner for an unknown kind
  EXPECT_FALSE(s->runner);
}

TEST(DrillsCommands, StartRefusalsCancelTwiceAndTheView) {
  Rig rig(false);
  EXPECT_EQ(start_drill(*rig.service, drill("nope"), 1).error(), "Treino desconhecido.");
  auto empty = drills_view_of(*rig.service);
  // An idle launch is written without a reason key; a failed one carries its text.
  EXPECT_EQ(json::write_compact(empty["launch"]), R"({"state":"idle"})");
  EXPECT_TRUE(empty["live"].is_null());
  EXPECT_TRUE(empty["current"].is_null());
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-5"), 103));
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-10"), 103));  // a waiting runner is replaced
  {
    auto s = lock_drills(*rig.service);
    EXPECT_EQ(s->runner->drill.drillId, "last-hit-10");
    // Marks the runner as running by hand. A waiting runner is replaced by the next start, but a
    // started one makes that start fail.
    s->runner->started = true;
  }
  EXPECT_EQ(start_drill(*rig.service, drill("last-hit-5"), 1).error(), "Um treino já está rodando.");
  auto view = drills_view_of(*rig.service);
  // The keys are compared as a sequence, so their order in the view is checked along with their
  // names.
  std::vector<std::string> keys;
  for (auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"list", "best", "armed", "launch", "live", "current", "result", "owned"}));
  EXPECT_EQ(view["current"]["drillId"], "last-hit-10");
  // The first cancel of a running drill marks it done and clears the launch but leaves the runner
  // in place; the second removes the runner.
  cancel_drill(*rig.service);
  EXPECT_TRUE(lock_drills(*rig.service)->runner->done);
  EXPECT_FALSE(lock_drills(*rig.service)->launch);
  cancel_drill(*rig.service);
  EXPECT_FALSE(lock_drills(*rig.service)->runner);
}

// Four of the eight entries survive: id 0, the fractional id 1.5, the champion not owned and
// Ruby_Crystal are dropped. Upper case sorts before lower case, which puts aLower last, and each
// entry becomes an id and name pair.
TEST(DrillsCommands, OwnedChampionsSortedWithoutAliasesOrIdZero) {
  Rig rig;
  rig.lcu->set_owned(json::parse(R"([
    {"id":103,"alias":"Ahri","ownership":{"owned":true}},
    {"id":266,"alias":"Aatrox","ownership":{"owned":true}},
    {"id":84,"alias":"Akali","ownership":{"owned":true}},
    {"id":7,"alias":"aLower","ownership":{"owned":true}},
    {"id":0,"alias":"Zero","ownership":{"owned":true}},
    {"id":5,"alias":"Ruby_Crystal","ownership":{"owned":true}},
    {"id":9,"alias":"NotOwned","ownership":{"owned":false}},
    {"id":1.5,"alias":"Frac","ownership":{"owned":true}}])")
                        .value());
  rig.loop().run(owned_champions(rig.service));
  EXPECT_EQ(json::write_compact(drills_view_of(*rig.service)["owned"]),
            R"([[266,"Aatrox"],[103,"Ahri"],[84,"Akali"],[7,"aLower"]])");
  rig.lcu->stop();
  rig.loop().run(owned_champions(rig.service));  // a failure keeps the list
  EXPECT_EQ(lock_drills(*rig.service)->owned.size(), 4u);
}

// A write has to match in method, path and, for creating a lobby, body. The action path must end
// in a plain number: an empty id, a negative one and a trailing slash are all refused.
TEST(DrillsClient, AllowListRefusesEveryOtherWrite) {
  auto body = [](const char* t) { return std::optional<json::Json>(json::parse(t).value()); };
  EXPECT_TRUE(drills_write_allowed("PATCH", "/lol-champ-select/v1/session/actions/12", std::nullopt));
  EXPECT_FALSE(drills_write_allowed("PATCH", "/lol-champ-select/v1/session/actions/", std::nullopt));
  EXPECT_FALSE(drills_write_allowed("PATCH", "/lol-champ-select/v1/session/actions/-3", std::nullopt));
  EXPECT_FALSE(drills_write_allowed("PATCH", "/lol-champ-select/v1/session/actions/12/", std::nullopt));
  EXPECT_TRUE(drills_write_allowed("POST", "/lol-lobby/v2/lobby", body(R"({"queueId":3140})")));
  // The queue id has to be a JSON integer. 3140.0 parses as a floating-point number and "3140" as
  // a string, so both are refused despite naming the same value.
  EXPECT_FALSE(drills_write_allowed("POST", "/lol-lobby/v2/lobby", body(R"({"queueId":3140.0})")));
  EXPECT_FALSE(drills_write_allowed("POST", "/lol-lobby/v2/lobby", body(R"({"queueId":"3140"})")));
  EXPECT_FALSE(drills_write_allowed("POST", "/lol-lobby/v2/lobby", body(R"({"queueId":420})")));
  EXPECT_FALSE(drills_write_allowed("POST", "/lol-lobby/v2/lobby", std::nullopt));
  EXPECT_TRUE(drills_write_allowed("DELETE", "/lol-lobby/v2/lobby", std::nullopt));
  EXPECT_FALSE(drills_write_allowed("DELETE", "/lol-lobby/v2/lobby/", std::nullopt));
  EXPECT_FALSE(drills_write_allowed("PUT", "/lol-lobby/v2/lobby", std::nullopt));
  EXPECT_TRUE(drills_write_allowed("POST", "/lol-lobby/v1/lobby/custom/start-champ-select", std::nullopt));
}

TEST(DrillsClient, RequestOutcomesAndTheirTexts) {
  test::TestCa ca = test::TestCa::make();
  test::TempDir dir;
  test::FakeLeagueClient lcu(ca, dir / "league");
  lcu.peer().route("GET", "/empty", FakePeer::Route{.status = 204});
  lcu.fail("GET", "/lol-lobby/v2/lobby", 500);
  test::Loop loop;
  auto client = loop.run(drills_client({[&] { return lcu.lockfile().string(); }, ca.root_pem}));
  ASSERT_TRUE(client);
  // The result has two layers: the outer one holds an error or an answer, the inner one is empty
  // when the client has no such value.
  auto call = [&](std::string method, std::string path) {
    return loop.run(drills_lcu_request(*client, std::move(method), std::move(path)));
  };

  auto none = call("GET", "/lol-champions/v1/owned-champions-minimal");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "a 404 is no value";
  auto empty = call("GET", "/empty");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, json::Json(nullptr)) << "an empty 2xx body is JSON null";
  auto failed = call("GET", "/lol-lobby/v2/lobby");
  ASSERT_FALSE(failed);
  EXPECT_EQ(drills_client_error_text(failed.error()), "client answered HTTP 500");
  auto refused = call("PUT", "/lol-lobby/v2/lobby");
  ASSERT_FALSE(refused);
  EXPECT_EQ(drills_client_error_text(refused.error()), "call not allowed: /lol-lobby/v2/lobby");
  auto seen = lcu.requests();
  // Four calls were made and three arrived: those answered 404, 204 and 500. The PUT was turned
  // down before anything was sent.
  ASSERT_EQ(seen.size(), 3u) << "a refused write is not sent";
  EXPECT_NE(seen[0].header("accept"), "application/json") << "no header beyond the authorization and the body's type";

  lcu.stop();
  auto gone = call("GET", "/lol-gameflow/v1/gameflow-phase");
  ASSERT_FALSE(gone);
  EXPECT_EQ(drills_client_error_text(gone.error()), "League client not running");
}

// The local player sits in cell 2. Action 1 belongs to another cell, action 7 is the player's own
// but has no completed field, and action 9 is an open pick, so 9 is the one the launcher must
// choose.
json::Json pick_session(bool custom = true) {
  return json::Json{{"isCustomGame", custom},
                    {"localPlayerCellId", 2},
                    {"actions", {{{{"id", 1}, {"actorCellId", 1}, {"completed", false}, {"type", "pick"}}},
                                 {{{"id", 7}, {"actorCellId", 2}, {"type", "pick"}},
                                  {{"id", 9}, {"actorCellId", 2}, {"completed", false}, {"type", "pick"}}}}}};
}

TEST(PracticeLauncher, FromNoLobbyToTheDrillOneStepASecond) {
  Rig rig;
  rig.lcu->set_phase("None");
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-5"), 103));
  rig.pass();
  EXPECT_EQ(rig.launch(), Launch::of(Launch::State::CreatingLobby));
  ASSERT_EQ(rig.writes().size(), 1u);
  EXPECT_EQ(rig.writes()[0].path, "/lol-lobby/v2/lobby");
  EXPECT_EQ(rig.writes()[0].body,
            R"({"customGameLobby":{"configuration":{"gameMode":"PRACTICETOOL","gameMutator":"","gameServerRegion":"",)"
            R"("mapId":11,"mutators":{"id":1},"spectatorPolicy":"AllAllowed","teamSize":5},"lobbyName":"Tovrel treino",)"
            R"("lobbyPassword":""},"isCustom":true,"queueId":3140})");
  rig.loop().clock.advance(300ms);
  rig.pass();  // too soon: no step
  EXPECT_EQ(rig.writes().size(), 1u);
  // Together with the 300 ms above this makes a full second since the first step, so the next one
  // is due.
  rig.loop().clock.advance(700ms);
  rig.pass();
  EXPECT_EQ(rig.launch(), Launch::of(Launch::State::ChampSelect));
  EXPECT_EQ(rig.writes().back().path, "/lol-lobby/v1/lobby/custom/start-champ-select");
  rig.lcu->set_phase("ChampSelect");
  rig.lcu->set_champ_select(pick_session());
  rig.loop().clock.advance(1s);
  rig.pass();
  EXPECT_EQ(rig.writes().back().method, "PATCH");
  EXPECT_EQ(rig.writes().back().path, "/lol-champ-select/v1/session/actions/9");
  EXPECT_EQ(rig.writes().back().body, R"({"championId":103,"completed":true})");
  rig.lcu->set_phase("InProgress");
  rig.loop().clock.advance(1s);
  rig.pass();
  EXPECT_EQ(rig.launch(), Launch::of(Launch::State::Loading));
  // The client's InProgress phase alone leaves the launch at Loading; it takes a running game
  // clock to reach InDrill.
  rig.game.set_game_time(3.0);
  rig.loop().clock.advance(1s);
  rig.pass();
  EXPECT_EQ(rig.launch(), Launch::of(Launch::State::InDrill));
  // The three writes are the lobby, the start of champion select and the pick. The later steps
  // just read.
  EXPECT_EQ(rig.writes().size(), 3u);
}

TEST(PracticeLauncher, AnotherLobbyWaitsForTheConfirmation) {
  Rig rig;
  rig.lcu->set_phase("Lobby");
  // Queue 420 is not the practice queue 3140, so this lobby is one the member may still want and
  // must not be closed unasked.
  rig.lcu->set_lobby(json::Json{{"gameConfig", {{"queueId", 420}}}});
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-5"), 103));
  for (int i = 0; i < 3; ++i) {
    rig.pass();
    rig.loop().clock.advance(1s);
  }
  EXPECT_EQ(rig.launch(), Launch::of(Launch::State::ConfirmLeave));
  EXPECT_TRUE(rig.writes().empty());
  confirm_leave(*rig.service);
  // No clock step is needed first, because the loop above ended by advancing a second. The old
  // lobby is deleted in this step and the new one is created a second later.
  rig.pass();
  ASSERT_EQ(rig.writes().size(), 1u);
  EXPECT_EQ(rig.writes()[0].method, "DELETE");
  rig.loop().clock.advance(1s);
  rig.pass();
  EXPECT_EQ(rig.writes().back().method, "POST");
}

TEST(PracticeLauncher, TheLobbyNeverAppearsAndNoClientAtAll) {
  Rig rig;
  rig.lcu->set_make_lobbies(false);
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-5"), 103));
  // 31 passes a second apart span 30 s from the first to the last, by which time the launcher has
  // stopped waiting for a lobby.
  for (int i = 0; i < 31; ++i) {
    rig.pass();
    rig.loop().clock.advance(1s);
  }
  EXPECT_EQ(rig.launch(), Launch::of(Launch::State::Failed, "O cliente não abriu o Modo de Treino."));
  EXPECT_EQ(json::write_compact(launch_json(rig.launch())),
            R"({"state":"failed","reason":"O cliente não abriu o Modo de Treino."})");

  // With no client the launch fails on its first pass, without any waiting time.
  Rig none(false);
  ASSERT_TRUE(start_drill(*none.service, drill("last-hit-5"), 103));
  none.pass();
  EXPECT_EQ(none.launch(), Launch::of(Launch::State::Failed, "Abre o cliente do League primeiro."));
}

TEST(PracticeLauncher, ACancelDuringTheStepSendsNoLobbyRequest) {
  Rig rig;
  FakePeer::Route phase;
  auto service = rig.service;
  // The cancel lands between the step's read and the write that would follow it: a phase of None
  // otherwise leads to a new lobby. The step therefore has to check after the read that its launch
  // still exists, and must not put the launch back.
  phase.respond = [service](const net::ServerRequest&) {
    cancel_drill(*service);  // the member cancels while the step reads the client
    return test::json_answer("None");
  };
  rig.lcu->peer().route("GET", "/lol-gameflow/v1/gameflow-phase", phase);
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-5"), 103));
  rig.pass();
  EXPECT_TRUE(rig.writes().empty());
  EXPECT_FALSE(lock_drills(*rig.service)->launch);
}

// A minimal frame of game data. The creep score stays at 0 throughout, so last hits can be found
// only through changes in gold. The riotId is the same in both places, which ties the active
// player to the champion in the player list.
json::Json practice_frame(double g, double gold) {
  return json::Json{{"gameData", {{"gameMode", "PRACTICETOOL"}, {"gameTime", g}}},
                    {"activePlayer", {{"riotId", "Me#1"}, {"currentGold", gold}, {"level", 1}}},
                    {"allPlayers", {{{"riotId", "Me#1"}, {"championName", "Ahri"}, {"scores", {{"creepScore", 0}}}}}}};
}

// A combo drill running for a second of game frames.
void run_combo(Rig& rig) {
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  ASSERT_TRUE(start_drill(*rig.service, drill("combo"), 103));
  for (double g = 10; g <= 11; g += 1) {
    rig.game.set_all_game_data(practice_frame(g, 500));
    rig.loop().clock.advance(1s);
    rig.pass();
  }
  ASSERT_EQ(drills_view_of(*rig.service)["live"]["state"], "running");
}

// A combo drill that gets no keys (no display at all, or the display went away under its key
// poller) says so on its page; one whose keys come in says nothing of it.
TEST(DrillsView, AComboDrillWhoseKeysAreLostSaysSo) {
  constexpr std::string_view kNote = "As teclas não estão chegando: os combos deste treino não contam.";
  {
    Rig rig(false);
    run_combo(rig);
    EXPECT_EQ(drills_view_of(*rig.service)["live"].value("note", ""), kNote);
  }
  auto input = std::make_shared<test::FakeInput>();
  Rig rig(false, input);
  run_combo(rig);
  // The keys are polled outside the test's loop, so the test waits for a first focus read. Without
  // that wait, a missing note could merely mean that polling had not begun.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lk(input->m);
    return input->focus_reads > 0;
  }));
  EXPECT_FALSE(drills_view_of(*rig.service)["live"].contains("note"));
  input->gone = true;
  EXPECT_TRUE(test::eventually([&] { return drills_view_of(*rig.service)["live"].value("note", "") == kNote; }));
  cancel_drill(*rig.service);
  cancel_drill(*rig.service);  // stops the poller
}

struct UploadCase {
  const char* name;
  int status;
  std::string body;
  const char* file_left;  // extension of the report file afterwards, "" when deleted
  const char* log;
};
using test::PrintTo;

class LastHitEndToEnd : public testing::TestWithParam<UploadCase> {};

TEST_P(LastHitEndToEnd, ScoredFromFramesSavedAndSent) {
  const auto& c = GetParam();
  Rig rig(false);
  rig.site.site.route("POST", "/api/desktop/drills/sessions", answer(c.status, c.body));
  log::Capture logs;
  ASSERT_TRUE(start_drill(*rig.service, drill("last-hit-5"), 103));
  double gold = 500;
  // Two gold a second passively, and a melee last hit at each of the last three seconds.
  for (double g = 290; g <= 300; g += 1) {
    // Eleven frames from 290 to 300 add 2 gold each, and those at 298, 299 and 300 add 21 more, so
    // gold ends at 500 + 22 + 63 = 585. Three jumps of 23 among steps of 2 must score as 3 CS.
    gold += 2 + (g >= 298 ? 21 : 0);
    rig.game.set_all_game_data(practice_frame(g, gold));
    rig.loop().clock.advance(1s);
    // The pass for the frame at 300 scores it, ends the drill, saves the report and tries to send
    // it, so no further pass is needed before the checks.
    rig.pass();
  }
  auto s = drills_view_of(*rig.service);
  EXPECT_TRUE(s["live"].is_null());
  EXPECT_EQ(s["result"]["shown"]["cs"], 3);
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(rig.dir / "drills")) files.push_back(e.path());
  // No file left means the site took the report, and its status then shows in the result. In the
  // other cases the file stays and stored remains null.
  if (std::string(c.file_left).empty()) {
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(s["result"]["stored"]["status"], "counted");
  } else {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), c.file_left);
    auto text = test::TempDir::read(files[0]);
    EXPECT_TRUE(text.starts_with(R"({"appVersion":"0.1.45","armId":null,"champion":"Ahri",)")) << text;
    EXPECT_TRUE(s["result"]["stored"].is_null());
  }
  bool logged = false;
  for (auto& e : logs.events()) logged = logged || e.message == c.log;
  EXPECT_TRUE(logged) << c.log;
}

// A busy or rate-limited site leaves the report as .json to be sent later. A 422 sets it aside as
// .refused, and so does a 200 with an empty body, since the status alone does not prove that the
// session was stored.
INSTANTIATE_TEST_SUITE_P(
    Answers, LastHitEndToEnd,
    testing::Values(UploadCase{"stored", 201, R"({"sessionId":"s1","status":"counted"})", "", "drill session stored"},
                    UploadCase{"busy", 503, "{}", ".json", "drill upload later"},
                    UploadCase{"rate limited", 429, "{}", ".json", "drill upload later"},
                    UploadCase{"unprocessable", 422, "{}", ".refused", "drill upload refused"},
                    UploadCase{"empty 200", 200, "", ".refused", "drill upload refused"}),
    test::NameOfCase{});

// A finished report whose file could not be written (its folder is a file), kept in memory.
struct UnsavedCase {
  const char* name;
  int status;          // the site's answer to the post
  const char* then;    // what the report becomes once the folder is back: a file of this extension
  std::size_t posts_after;  // posts once the folder is back and the next refresh came
};

class UnsavedReportSent : public testing::TestWithParam<UnsavedCase> {};

TEST_P(UnsavedReportSent, OnlyOnThePassesThatRefreshFromTheSite) {
  const auto& c = GetParam();
  Rig rig(false);
  rig.site.site.route("GET", "/api/desktop/drills", answer(200, "{}"));
  rig.site.site.route("POST", "/api/desktop/drills/sessions", answer(c.status, "{}"));
  // A plain file takes the folder's name, so no report can be written below it.
  auto folder = rig.dir.write("drills", "not a folder");
  const json::Json report{{"clientSessionId", "c1"}, {"drillId", "last-hit-5"}};
  lock_drills(*rig.service)->unsaved.push_back({"c1", report});
  rig.loop().spawn(drills_ticker(rig.service, rig.api, [] { return true; }));
  // The report is posted once in these 60 s, together with the one catalogue refresh. It stays in
  // memory whatever the answer was, because neither a .json nor a .refused file can be written
  // yet.
  rig.loop().advance(60s);  // a pass a second
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills/sessions"), 1u);
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills"), 1u);
  EXPECT_EQ(lock_drills(*rig.service)->unsaved.size(), 1u);

  // The plain file has to go first, or the directory could not be created under the same name.
  std::filesystem::remove(folder);
  std::filesystem::create_directories(folder);
  rig.loop().advance(300s);  // the next refresh
  // After a 503 the report is posted again, making 2. After a 422 the refusal is remembered while
  // the folder is unusable, so the count stays at 1 and the report goes straight to .refused.
  EXPECT_EQ(site_calls(rig, "/api/desktop/drills/sessions"), c.posts_after);
  EXPECT_TRUE(lock_drills(*rig.service)->unsaved.empty());
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), std::string("c1") + c.then);
  EXPECT_EQ(json::parse(test::TempDir::read(files[0])).value(), report);
}

INSTANTIATE_TEST_SUITE_P(Drills, UnsavedReportSent,
                         testing::Values(UnsavedCase{"site busy, sent again from its file", 503, ".json", 2},
                                         UnsavedCase{"refused, set aside and never sent again", 422, ".refused", 1}),
                         test::NameOfCase{});

TEST(DrillUpload, SignOutWaitsAndAnOlderReportNeverTouchesANewerResult) {
  Rig rig(false);
  rig.site.site.route("POST", "/api/desktop/drills/sessions", answer(201, R"({"sessionId":"s1","status":"late"})"));
  auto file = rig.dir.write("drills/old.json", R"({"clientSessionId":"old"})");
  rig.dir.write("drills/aside.refused", "{}");
  // std::filesystem treats a name that is just ".json" as a stem without an extension.
  rig.dir.write("drills/.json", "{}");
  rig.dir.write("drills/broken.json", "not json");
  {
    auto s = lock_drills(*rig.service);
    s->result = json::Json{{"shown", {{"kind", "farm"}}}, {"stored", nullptr}};
    // The shown result belongs to another session than the file being sent, so the answer for
    // "old" must leave its stored field null.
    s->result_session = "newer";
  }
  // With no token the first pass posts nothing and keeps the files; the two posts counted below
  // come from the second pass.
  rig.site.tokens->failure = api::TokenFailure{true, ""};
  rig.pass(true);
  EXPECT_TRUE(std::filesystem::exists(file));  // a lapsed sign-in is not a refusal
  rig.site.tokens->failure.reset();
  rig.pass(true);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(lock_drills(*rig.service)->result->at("stored").is_null());
  auto posted = rig.site.site.requests_to("/api/desktop/drills/sessions");
  ASSERT_EQ(posted.size(), 2u);  // old.json and broken.json (as null); the others are not sent
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "drills" / "aside.refused"));
}

// A stored catalogue that no longer reads is fetched whole again: its tag is not sent, so the site
// cannot keep the damaged copy in place by answering "not modified".
TEST(ComboCatalogRefresh, ADamagedStoredCatalogueIsFetchedAgain) {
  Rig rig(false);
  const auto folder = rig.dir / "combos";
  // The JSON is cut off in the middle of a key, while the tag beside it is intact and matches what
  // the site has.
  rig.dir.write("combos/catalog.json", R"({"scope":"full","combos":[{"id":"c1","champ)");
  rig.dir.write("combos/catalog.etag", "\"v1\"");
  const std::string body = R"({"scope":"full","combos":[{"id":"c1","champion":"Ahri","name":"Charm","steps":[["E",300]]}]})";
  FakePeer::Route catalog;
  catalog.respond = [body](const net::ServerRequest& q) {
    // If the stored tag were sent, this branch would answer 304 without a body and the cut-off
    // file would stay in place.
    if (q.header("if-none-match") == "\"v1\"") return net::ServerResponse{304, {}, ""};
    return net::ServerResponse{200, {{"etag", "\"v1\""}}, body};
  };
  rig.site.site.route("GET", "/api/combos/catalog", catalog);
  rig.loop().spawn(refresh_combo_catalog(folder, rig.service, rig.api, [] { return true; }));
  rig.loop().settle();

  auto asked = rig.site.site.requests_to("/api/combos/catalog");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].header("if-none-match"));
  EXPECT_EQ(test::TempDir::read(folder / "catalog.json"), body);
  EXPECT_EQ(test::TempDir::read(folder / "catalog.etag"), "\"v1\"");
  // The fetched combo also joins the drill list, at its end, titled with champion and name.
  EXPECT_EQ(lock_drills(*rig.service)->list.back().title, "Ahri: Charm");
}

}  // namespace
}  // namespace tvl::drills
