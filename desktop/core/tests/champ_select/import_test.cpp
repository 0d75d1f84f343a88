// The import journey against the fake League client: the automatic import on lock-in, the click
// with the member's spells kept on their keys, the ask for a full page list and its answer, and
// the removal after the game that puts the member's page back.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "champ_select/import.hpp"
#include "champ_select/removal.hpp"
#include "champ_select/watcher.hpp"
#include "support/champ_select_rig.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"

namespace tvl::champ_select {
namespace {

using json::Json;
using test::answer;
using test::ChampSelectRig;
using test::session_of;

constexpr const char* kSets = "/lol-item-sets/v1/item-sets/77/sets";

const char* kBuild =
    R"({"champion":"Ahri","name":"Ahri mid","role":"MIDDLE","patch":"14.23","rank":"","title":"Tovrel Ahri",)"
    R"("runes":{"name":"Tovrel Ahri","primaryStyleId":8100,"subStyleId":8300,"selectedPerkIds":[1,2,3,4,5,6,7,8,9]},)"
    R"("spells":[4,14],"blocks":[{"kind":"core","title":"Core","items":[{"id":3020,"count":1}]}]})";

// The member's two pages, the second current and named like the program, and no room for more.
Json member_pages() {
  return json::parse(R"([{"id":7,"name":"A","isEditable":true,"primaryStyleId":8000,"subStyleId":8400,"selectedPerkIds":[11,12,13,14,15,16,17,18,19]},
                         {"id":9,"name":"Tovrel B","isEditable":true,"current":true,"primaryStyleId":8200,"subStyleId":8000,"selectedPerkIds":[21,22,23,24,25,26,27,28,29]},
                         {"id":1,"name":"Fixed","isEditable":false}])")
      .value();
}

struct ImportRig : ChampSelectRig {
  ImportRig() {
    rig.site.route("GET", "/api/desktop/champ-select/build", answer(200, kBuild));
    league.set_summoner(Json{{"summonerId", 77}});
    league.set_item_sets(77, Json{{"accountId", 77}, {"itemSets", Json::array({{{"uid", "member"}, {"title", "Mine"}}})}});
    league.set_pages(member_pages(), false);
  }
  std::string imports_file() const {
    auto text = files::read(rig.dir.path() / "imports.json");
    return text ? *text : std::string("(none)");
  }
};

runtime::Task<std::expected<json::OrderedJson, std::string>> cs_import_task(std::shared_ptr<ChampSelect> cs,
                                                                            shell::Shell& shell,
                                                                            std::optional<std::int64_t> replace) {
  auto r = co_await import_build(std::move(cs), shell, replace, true, true);
  if (!r) co_return std::unexpected(r.error());
  co_return import_result_json(*r);
}

TEST(Import, FromLockInToTheRemovalAfterTheGame) {
  ImportRig t;
  log::Capture log;
  t.league.set_champ_session(session_of(103, true));
  t.tick();
  ASSERT_EQ(panel_snapshot(*t.cs).buildState, "ready");

  // Locked with the build in view: the automatic import writes the item set only.
  const auto before = t.league_calls().size();
  t.tick();
  t.tick();
  auto calls = t.league_calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"GET /lol-champ-select/v1/session", "GET /lol-champ-select/v1/session",
                                      "GET /lol-summoner/v1/current-summoner", "GET " + std::string(kSets),
                                      "PUT " + std::string(kSets), "GET /lol-champ-select/v1/session"}));
  EXPECT_EQ(t.imports_file(), R"({"sets":["tovrel-103"],"pages":[],"restore":[],"played":false})");
  auto sets = t.league.item_sets()["itemSets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1]["uid"], "tovrel-103");
  EXPECT_EQ(json::write_compact(panel_json(panel_snapshot(*t.cs))["imported"]),
            R"({"items":true,"runes":false,"spells":false,"ask":null,"missed":[]})");

  // A click with the member on swapped spells keeps each spell on its key; the full page list,
  // whose current page only carries the program's name, asks before giving a page up.
  auto session = session_of(103, true);
  session["myTeam"][0]["spell1Id"] = 14;
  session["myTeam"][0]["spell2Id"] = 4;
  t.league.set_champ_session(session);
  auto asked = t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt));
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(json::write_compact(*asked),
            R"({"items":true,"runes":false,"spells":true,"ask":{"kind":"ask","id":9,"name":"Tovrel B"},"missed":[]})");
  auto patch = t.league.requests_to("/lol-champ-select/v1/session/my-selection");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(json::parse(patch[0].body).value(), (Json{{"spell1Id", 14}, {"spell2Id", 4}}));
  EXPECT_TRUE(t.league.requests_to("/lol-perks/v1/pages/9").empty());
  EXPECT_EQ(t.league.item_sets()["itemSets"].size(), 2u) << "the program's set replaced, not added";

  // The member agrees: page 9 is saved, overwritten and made current.
  auto replaced = t.run(cs_import_task(t.cs, t.rig.shell, 9));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ((*replaced)["runes"], true);
  ASSERT_EQ(t.league.requests_to("/lol-perks/v1/pages/9").size(), 1u);
  EXPECT_EQ(t.league.current_page(), 9);
  EXPECT_EQ(t.imports_file(),
            R"({"sets":["tovrel-103"],"pages":[],"restore":[{"id":9,"name":"Tovrel B","primaryStyleId":8200,"subStyleId":8000,)"
            R"("selectedPerkIds":[21,22,23,24,25,26,27,28,29]}],"played":false})");

  // Room for a page: the next import creates one and records it.
  t.league.set_pages(t.league.pages(), true, 1000);
  auto created = t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt));
  ASSERT_TRUE(created);
  EXPECT_EQ(t.league.current_page(), 1000);
  EXPECT_NE(t.imports_file().find(R"("pages":[1000])"), std::string::npos);

  // In the game the record is marked played; with the client still in champion select while the
  // app says Lobby nothing is removed.
  t.league.set_phase("InProgress");
  t.inputs.phase = "InProgress";
  t.run(removal_pass(t.cs, t.inputs));
  EXPECT_NE(t.imports_file().find(R"("played":true)"), std::string::npos);
  const auto played_file = t.imports_file();
  t.league.set_phase("ChampSelect");
  t.inputs.phase = "Lobby";
  t.run(removal_pass(t.cs, t.inputs));
  ASSERT_EQ(log.named("imported build not removed yet").size(), 1u);
  EXPECT_EQ(log.named("imported build not removed yet")[0].field("error"), "call not allowed: cleanup in ChampSelect");
  EXPECT_EQ(t.imports_file(), played_file);

  // After the game everything comes out and the member's page comes back.
  t.league.set_phase("EndOfGame");
  t.inputs.phase = "EndOfGame";
  t.run(removal_pass(t.cs, t.inputs));
  EXPECT_EQ(t.league.item_sets(), (Json{{"accountId", 77}, {"itemSets", Json::array({{{"uid", "member"}, {"title", "Mine"}}})}}));
  EXPECT_EQ(t.league.requests_to("/lol-perks/v1/pages/1000").back().method, "DELETE");
  auto pages = t.league.pages();
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1]["name"], "Tovrel B");
  EXPECT_EQ(pages[1]["selectedPerkIds"], member_pages()[1]["selectedPerkIds"]);
  auto removed = log.named("imported build removed after the game");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].field("sets"), "1");
  EXPECT_EQ(removed[0].field("pages"), "1");
  EXPECT_EQ(removed[0].field("restored"), "1");
  EXPECT_EQ(removed[0].field("left"), "false");
  EXPECT_FALSE(std::filesystem::exists(t.rig.dir.path() / "imports.json"));
}

TEST(Import, RefusalsAndFailures) {
  ImportRig t;
  EXPECT_EQ(t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt)).error(), "no build");
  EXPECT_EQ(t.champ_events(), 0u);

  t.league.set_champ_session(session_of(103, true));
  t.tick();
  t.league.set_champ_session(std::nullopt);
  log::Capture log;
  const auto events = t.champ_events();
  EXPECT_EQ(t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt)).error(), "call not allowed: not in champion select");
  EXPECT_EQ(t.champ_events(), events + 2);
  EXPECT_EQ(log.named("build not imported").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(t.rig.dir.path() / "imports.json"));

  // A write the client answers 404 counts as done; a summoner the client does not name fails the
  // item set.
  t.league.set_champ_session(session_of(103, true));
  t.league.fail("PATCH", "/lol-champ-select/v1/session/my-selection", 404);
  t.league.set_summoner(Json{{"summonerId", 0}});
  auto r = t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["spells"], true);
  EXPECT_EQ((*r)["missed"], (json::OrderedJson{"itens"}));
  EXPECT_EQ(log.named("item set not imported")[0].field("error"),
            "client answered HTTP 404 for /lol-summoner/v1/current-summoner");
}

// A champion the alias map lacks gets no build: hovering Ahri loads hers, locking a champion the
// map does not know yet writes nothing (neither automatically nor on a click) until the map,
// asked again a minute later, knows it and its own build has arrived.
TEST(Import, AChampionMissingFromTheMapGetsNoBuild) {
  ImportRig t;
  t.inputs.auto_runes = true;
  t.league.set_pages(member_pages(), true, 1000);
  t.league.set_champ_session(session_of(103, false));
  t.tick();
  t.tick();
  ASSERT_EQ(panel_snapshot(*t.cs).buildState, "ready");
  ASSERT_EQ(panel_snapshot(*t.cs).build->title, "Tovrel Ahri");

  constexpr std::int64_t kZed = 238;
  t.league.set_champ_session(session_of(kZed, true));
  t.tick();
  t.tick();
  for (const auto& r : t.league.requests()) EXPECT_EQ(r.method, "GET") << r.method << " " << r.path;
  auto clicked = t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt));
  ASSERT_FALSE(clicked) << "a click imports nothing either";
  EXPECT_EQ(clicked.error(), "no build");
  EXPECT_EQ(t.league.item_sets()["itemSets"].size(), 1u);
  EXPECT_EQ(t.league.pages().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(t.rig.dir.path() / "imports.json"));
  const char* kSummary = "/lol-game-data/assets/v1/champion-summary.json";
  EXPECT_EQ(t.league.requests_to(kSummary).size(), 1u) << "asked again at most once a minute";

  auto summary = json::parse(R"([{"id":103,"alias":"Ahri"},{"id":238,"alias":"Zed"}])").value();
  t.league.set_champion_summary(summary);
  t.rig.loop.advance(kNamesRefetchEvery);
  t.tick();  // the map knows Zed now: his build is asked for
  EXPECT_EQ(t.league.requests_to(kSummary).size(), 2u);
  EXPECT_EQ(panel_snapshot(*t.cs).champion, (ChampionRef{kZed, "Zed"}));
  t.tick();  // and imported once it is in view
  auto sets = t.league.item_sets()["itemSets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1]["uid"], "tovrel-238");
  EXPECT_EQ(sets[1]["associatedChampions"], Json::array({kZed}));
  EXPECT_EQ(t.imports_file(), R"({"sets":["tovrel-238"],"pages":[1000],"restore":[],"played":false})");
}

// A page whose runes cannot be kept is never overwritten, even when the member agreed: the import
// asks about it once, and the answer leaves the runes as they are with a line saying why.
TEST(Import, AnUnsavablePageIsAskedOnceThenTheRunesAreLeft) {
  ImportRig t;
  auto pages = member_pages();
  pages[1]["selectedPerkIds"] = Json::array({21, 22, 23});
  t.league.set_pages(pages, false);
  t.league.set_champ_session(session_of(103, true));
  t.tick();
  ASSERT_EQ(panel_snapshot(*t.cs).buildState, "ready");

  auto asked = t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt));
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(json::write_compact((*asked)["ask"]), R"({"kind":"ask","id":9,"name":"Tovrel B"})");

  log::Capture log;
  auto agreed = t.run(cs_import_task(t.cs, t.rig.shell, 9));
  ASSERT_TRUE(agreed) << agreed.error();
  EXPECT_EQ(json::write_compact(*agreed),
            R"({"items":true,"runes":false,"spells":true,"ask":null,"missed":["runas"]})");
  ASSERT_EQ(log.named("rune page not imported").size(), 1u);
  EXPECT_EQ(log.named("rune page not imported")[0].field("error"),
            "call not allowed: rune page 9 could not be put back after the game");
  EXPECT_TRUE(t.league.requests_to("/lol-perks/v1/pages/9").empty());
  EXPECT_TRUE(t.league.requests_to("/lol-perks/v1/currentpage").empty());
  EXPECT_EQ(t.league.pages(), pages);
  EXPECT_EQ(t.imports_file(), R"({"sets":["tovrel-103"],"pages":[],"restore":[],"played":false})");
}

// An item set of the program's uid that no record names (left by a run whose record was lost)
// is replaced by the import, not kept beside the new one.
TEST(Import, ALeftoverSetOfTheProgramIsReplaced) {
  ImportRig t;
  t.league.set_item_sets(77, Json{{"itemSets", Json::array({{{"uid", "member"}}, {{"uid", "tovrel-103"}, {"title", "old"}}})}});
  t.league.set_champ_session(session_of(103, true));
  t.tick();
  ASSERT_TRUE(t.run(import_build(t.cs, t.rig.shell, std::nullopt, false, false)));
  auto sets = t.league.item_sets()["itemSets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["uid"], "member");
  EXPECT_EQ(sets[1]["uid"], "tovrel-103");
  EXPECT_EQ(sets[1]["title"], "Tovrel Ahri");
}

bool holds_set(const test::FakeLeagueClient& league, std::string_view uid) {
  const auto doc = league.item_sets();
  for (const auto& set : doc["itemSets"])
    if (set.is_object() && set.value("uid", "") == uid) return true;
  return false;
}

// The member imports again while the removal pass waits for the page list, after the pass took
// the program's item set out of the client.
runtime::Task<void> import_while_the_pass_waits(ImportRig& t, std::optional<bool>& set_was_out,
                                                std::atomic<bool>& done) {
  boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < 4'000 && t.league.requests_to("/lol-perks/v1/pages").empty(); ++i) {
    poll.expires_after(std::chrono::milliseconds(5));
    co_await poll.async_wait(boost::asio::use_awaitable);
  }
  set_was_out = !holds_set(t.league, "tovrel-103");
  (void)co_await import_build(t.cs, t.rig.shell, std::nullopt, false, false);
  done = true;
}

// An import that lands while the removal pass runs is kept and waits for its own game.
TEST(Import, AnImportDuringTheRemovalPassWaitsForItsGame) {
  ImportRig t;
  auto pages = member_pages();
  pages.push_back({{"id", 5}, {"name", "Tovrel old"}, {"isEditable", true}});
  t.league.set_pages(pages, false);
  t.league.fail("DELETE", "/lol-perks/v1/pages/5", 500);  // one entry stays pending
  t.league.set_champ_session(session_of(103, true));
  t.tick();
  ASSERT_TRUE(t.run(import_build(t.cs, t.rig.shell, std::nullopt, false, false)));
  {
    std::lock_guard lock(t.cs->imports_mutex);
    t.cs->imports.pages.push_back(5);
    t.cs->imports.played = true;
  }
  t.league.set_phase("EndOfGame");
  t.inputs.phase = "EndOfGame";

  // The pass's page list is answered only once the second import has ended. The loop counts the
  // waiting request as work in flight, so the answer is let go from a thread of the test.
  runtime::ManualClock gate;
  test::FakePeer::Route held;
  held.delay = std::chrono::hours(1);
  held.clock = &gate;
  held.respond = [&t](const net::ServerRequest&) { return test::json_answer(t.league.pages()); };
  t.league.peer().route("GET", "/lol-perks/v1/pages", held);
  std::atomic<bool> imported{false};
  std::thread releaser([&] {
    (void)test::eventually([&] { return imported.load(); });
    gate.advance(std::chrono::hours(1));
  });

  bool removal_done = false;
  std::optional<bool> set_was_out;
  t.rig.loop.spawn([](ImportRig& t, bool& done) -> runtime::Task<void> {
    co_await removal_pass(t.cs, t.inputs);
    done = true;
  }(t, removal_done));
  t.rig.loop.spawn(import_while_the_pass_waits(t, set_was_out, imported));
  EXPECT_TRUE(test::eventually([&] {
    t.rig.loop.settle();
    return removal_done;
  }));
  releaser.join();
  ASSERT_TRUE(imported.load());
  EXPECT_EQ(set_was_out, true) << "the pass took the set out before the import";
  ASSERT_TRUE(holds_set(t.league, "tovrel-103")) << "the second import put it back";
  {
    std::lock_guard lock(t.cs->imports_mutex);
    EXPECT_EQ(t.cs->imports.sets, (std::vector<std::string>{"tovrel-103"})) << "the new import is still recorded";
    EXPECT_EQ(t.cs->imports.pages, (std::vector<std::int64_t>{5}));
    EXPECT_FALSE(t.cs->imports.played) << "it waits for its own game";
  }
  // So the next pass after this game leaves the new import in the client.
  t.run(removal_pass(t.cs, t.inputs));
  EXPECT_TRUE(holds_set(t.league, "tovrel-103"));
}

}  // namespace
}  // namespace tvl::champ_select
