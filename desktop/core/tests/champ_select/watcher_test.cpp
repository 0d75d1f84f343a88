// The watcher against the fake League client and the fake site, on the virtual clock: the gate,
// the build asked once the champion has settled, the site's answers in the panel view, the team
// reading, and the panel hidden when champion select ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "champ_select/answers.hpp"
#include "champ_select/commands.hpp"
#include "support/champ_select_rig.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::champ_select {
namespace {

using test::answer;
using test::ChampSelectRig;
using test::PrintTo;
using test::session_of;

constexpr const char* kBuildPath = "/api/desktop/champ-select/build";

// A complete build body, with nine perk ids and one item block. The "not a build" case further
// down shows that an object with only the champion is not accepted in its place.
std::string build_answer() {
  return R"({"champion":"Ahri","name":"Ahri mid","role":"MIDDLE","patch":"14.23","rank":"","title":"Tovrel Ahri",)"
         R"("runes":{"name":"Tovrel Ahri","primaryStyleId":8100,"subStyleId":8300,"selectedPerkIds":[1,2,3,4,5,6,7,8,9]},)"
         R"("spells":[4,14],"blocks":[{"kind":"core","title":"Core","items":[{"id":3020,"count":1}]}]})";
}

TEST(Watcher, ASettledHoverAsksForTheBuildOnceAndTheViewGetsIt) {
  ChampSelectRig t;
  log::Capture log;
  t.rig.site.route("GET", kBuildPath, answer(200, build_answer()));
  // A hover, not a lock: the build request has to wait until the same champion has been seen on
  // two ticks in a row.
  t.league.set_champ_session(session_of(103, false, {12}));

  t.tick();
  EXPECT_TRUE(t.rig.site.requests_to(kBuildPath).empty()) << "one tick of a hover asks for nothing";
  auto view = panel_snapshot(*t.cs);
  EXPECT_TRUE(view.active);
  EXPECT_EQ(view.champion, (ChampionRef{103, "Ahri"}));
  // The panel is already active with the champion's name while the build is still idle; showing
  // the panel does not depend on the site.
  EXPECT_EQ(view.buildState, "idle");
  EXPECT_EQ(view.turn, "pick");
  ASSERT_EQ(view.slots.size(), 1u);
  EXPECT_EQ(view.slots[0].alias, "Alistar");
  EXPECT_EQ(view.slots[0].role, "TOP");
  ASSERT_EQ(log.named("champ select panel shown").size(), 1u);
  EXPECT_EQ(log.named("champ select panel shown")[0].field("role"), "MIDDLE");

  // The second tick sees 103 again and sends the request; the third is there to show that an
  // unchanged champion, role and rank do not send another.
  t.tick();
  t.tick();
  auto asked = t.rig.site.requests_to(kBuildPath);
  ASSERT_EQ(asked.size(), 1u);
  // The champion goes out by alias, not by id, and an empty rank is still sent as an empty
  // parameter.
  EXPECT_EQ(asked[0].query, "c=Ahri&role=MIDDLE&rank=");
  view = panel_snapshot(*t.cs);
  EXPECT_EQ(view.buildState, "ready");
  ASSERT_TRUE(view.build);
  EXPECT_EQ(view.build->title, "Tovrel Ahri");
  EXPECT_EQ(log.named("champ select panel shown").size(), 1u);
  EXPECT_EQ(t.league.requests_to("/lol-game-data/assets/v1/champion-summary.json").size(), 1u) << "names fetched once";
  auto calls = t.windows->calls();
  // The overlay call is repeated on each of the three ticks, unlike the request and the log line,
  // because the windows have to follow the client between ticks.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show_overlay"), 3);
}

// One answer of the site to the build request, the state the view must end in and whether the
// failure is logged.
struct SiteCase {
  const char* name;
  int status;
  const char* body;
  const char* state;
  bool warned;
};

class BuildAnswers : public testing::TestWithParam<SiteCase> {};

TEST_P(BuildAnswers, SetTheBuildState) {
  const auto& c = GetParam();
  ChampSelectRig t;
  log::Capture log;
  t.rig.site.route("GET", kBuildPath, answer(c.status, c.body));
  // The champion is locked here, so a single tick is enough to send the request and take in its
  // answer.
  t.league.set_champ_session(session_of(103, true));
  t.tick();
  EXPECT_EQ(panel_snapshot(*t.cs).buildState, c.state);
  EXPECT_EQ(log.named("champ select build not loaded").size(), c.warned ? 1u : 0u);
  // Only a lower bound, so further events during the tick do not break the test.
  EXPECT_GE(t.champ_events(), 2u);
}

// A 200 with an empty or null body means the site has no build, which is an ordinary result and
// logs nothing. 429 has a state of its own, apart from other failures. A 200 whose body cannot be
// read as a build also ends as offline, but without this warning, which the two error statuses do
// write.
INSTANTIATE_TEST_SUITE_P(Site, BuildAnswers,
                         testing::Values(SiteCase{"empty body", 200, "", "none", false},
                                         SiteCase{"null body", 200, "null", "none", false},
                                         SiteCase{"rate limited", 429, "{}", "limited", true},
                                         SiteCase{"site failing", 503, "", "offline", true},
                                         SiteCase{"not a build", 200, R"({"champion":"Ahri"})", "offline", false}),
                         test::NameOfCase{});

TEST(Watcher, SiteDownIsOffline) {
  ChampSelectRig t;
  t.league.set_champ_session(session_of(103, true));
  // This call goes out while the site still runs, so whatever must be fetched from it beforehand
  // is there. The stop then hits the build request itself.
  t.rig.loop.run(t.rig.app->api->send_value_cs("/warm-up-the-token"));
  t.rig.site.stop();
  t.tick();
  EXPECT_EQ(panel_snapshot(*t.cs).buildState, "offline");
}

TEST(Watcher, PicksOnBothTeamsAskForTheReadingOnce) {
  ChampSelectRig t;
  // No build is wanted in this test; null settles that request so that only the team reading is
  // left to look at.
  t.rig.site.route("GET", kBuildPath, answer(200, "null"));
  t.rig.site.route("GET", "/api/desktop/champ-select/comp",
                   answer(200, R"({"reads":[{"side":"mine","text":"<b>engage</b>"},{"side":"theirs","text":"poke"}]})"));
  // The second enemy cell is still empty. It must drop out of the query, which names Alistar
  // alone, and not delay the request.
  t.league.set_champ_session(session_of(103, true, {12, 0}));
  t.tick();
  t.tick();
  auto asked = t.rig.site.requests_to("/api/desktop/champ-select/comp");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "mine=Ahri&theirs=Alistar");
  // The tags in the first text reach the view exactly as they were sent, and the reads keep the
  // order of the answer.
  EXPECT_EQ(panel_snapshot(*t.cs).reads, (std::vector<Read>{{"mine", "<b>engage</b>"}, {"theirs", "poke"}}));
}

TEST(Watcher, TheSessionEndingHidesThePanel) {
  ChampSelectRig t;
  log::Capture log;
  t.rig.site.route("GET", kBuildPath, answer(200, "null"));
  t.league.set_champ_session(session_of(103, true, {12}));
  t.tick();
  ASSERT_TRUE(panel_snapshot(*t.cs).active);
  // Drops the calls made while the panel opened, so the list checked below holds only what the
  // ending causes.
  t.windows->clear();

  t.league.set_champ_session(std::nullopt);
  t.tick();
  auto view = panel_snapshot(*t.cs);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(view.buildState, "idle");
  EXPECT_EQ(log.named("champ select panel hidden").size(), 1u);
  // The order is part of the check: the client goes back to its place first, then the panel
  // closes, then the overlay.
  EXPECT_EQ(t.windows->calls(), (std::vector<std::string>{"put_client_back", "close_panel_window", "close_overlay"}));
  t.tick();
  EXPECT_EQ(log.named("champ select panel hidden").size(), 1u) << "an inactive view is hidden once";
}

TEST(Watcher, AnUnknownRankSetOrAGameKeepsItOff) {
  // Each pair breaks one condition and leaves the other good, so either alone has to keep the
  // panel off. The rank set "gold" is refused here, while the empty one passes the gate in the
  // tests above.
  for (auto [rank, phase] : {std::pair{"gold", "ChampSelect"}, std::pair{"", "GameStart"}}) {
    ChampSelectRig t;
    t.inputs.rank_set = rank;
    t.inputs.phase = phase;
    t.league.set_champ_session(session_of(103, true));
    t.tick();
    EXPECT_FALSE(panel_snapshot(*t.cs).active) << rank << " " << phase;
    // The gate is checked before the client is asked, so no session request may have gone out.
    EXPECT_TRUE(t.league.requests_to("/lol-champ-select/v1/session").empty());
  }
}

TEST(Watcher, TicksEveryTwoSecondsWhileIdle) {
  ChampSelectRig t;
  // Signed out, the watcher has nothing to do, and its tick can be counted without traffic to the
  // client or the site.
  t.inputs.signed_in = false;
  int calls = 0;
  // The inputs are read once in each idle tick, which makes this callback a tick counter.
  t.cs->inputs = [&] {
    ++calls;
    return t.inputs;
  };
  auto task = runtime::spawn(t.rig.loop.executor(), "watcher", watch_champ_select(t.rig.shell, t.cs));
  // The watcher waits before its first tick: nothing at 1999 ms, one tick at 2000 ms, and four
  // more in the next 8 seconds make five.
  t.rig.loop.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(calls, 0);
  t.rig.loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(calls, 1);
  t.rig.loop.advance(std::chrono::seconds(8));
  EXPECT_EQ(calls, 5);
  // The callback refers to calls and t, so the task is cancelled and the loop settled before they
  // go out of scope.
  task.cancel();
  t.rig.loop.settle();
}

TEST(PanelView, TheBuildKeyWaitsForASettledChampion) {
  ChampSelectRig t;
  // update_panel is called directly here, without a client to load the names from, so they are put
  // in by hand.
  t.cs->names.set({{103, "Ahri"}, {86, "Garen"}});
  AssistantInputs in{"emerald", "ChampSelect", true, true, true, false};
  auto summary = [](std::int64_t champion, bool locked) {
    SessionSummary s;
    s.me = {"TOP", champion, 4, 14, locked};
    return s;
  };
  // The first sight of 103 changes the view but only starts the count. Going over to 86 starts it
  // again, so the request comes on the second 86 in a row and names Garen.
  auto first = update_panel(*t.cs, summary(103, false), in);
  EXPECT_TRUE(first.changed);
  EXPECT_FALSE(first.request);
  auto other = update_panel(*t.cs, summary(86, false), in);
  EXPECT_FALSE(other.request) << "a different champion starts its count again";
  auto second = update_panel(*t.cs, summary(86, false), in);
  ASSERT_TRUE(second.request);
  EXPECT_EQ(*second.request, (BuildRequest{{"TOP", 86, "emerald"}, "Garen"}));
  EXPECT_EQ(panel_snapshot(*t.cs).buildState, "loading");
  // The same summary a third time alters nothing, so neither an event nor a request is due.
  EXPECT_FALSE(update_panel(*t.cs, summary(86, false), in).changed);
  auto locked = update_panel(*t.cs, summary(103, true), in);
  ASSERT_TRUE(locked.request) << "a lock asks at once";
  // The text is compared whole, so names, order and form of the members the page receives are
  // fixed here.
  EXPECT_EQ(json::write_compact(panel_json(panel_snapshot(*t.cs))["me"]),
            R"({"championId":103,"locked":true,"role":"TOP","spell1":4,"spell2":14})");
}

TEST(PanelView, EnemySlotsKeepTheirPortraitPositions) {
  // Empty cells give no slot but still take up room: 12 stays slot 1 of 5 and 86 slot 4 of 5.
  // Their centres lie one step above and two steps below the middle, each step a ninth of the
  // height. The role list is shorter than the cells and 86 has no alias, so both read as empty.
  auto slots = enemy_slots({0, 12, 0, 0, 86}, {"TOP", "JUNGLE"}, {{12, "Alistar"}});
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].slot, 1u);
  EXPECT_EQ(slots[0].of, 5u);
  EXPECT_EQ(slots[0].role, "JUNGLE");
  EXPECT_NEAR(slots[0].cy, 0.40925925925925927 - 1.0 / 9, 1e-12);
  EXPECT_EQ(slots[1].alias, "");
  EXPECT_EQ(slots[1].role, "");
  EXPECT_NEAR(slots[1].cy, 0.6314814814814815, 1e-12);
  EXPECT_DOUBLE_EQ(slots[1].r, 1.0 / 24);
}

}  // namespace
}  // namespace tvl::champ_select
