// The import journey against the fake League client: the automatic import on lock-in, the click
// with the member's spells kept on their keys, the ask for a full page list and its answer, and
// the removal after the game that puts the member's page back.
#include <gtest/gtest.h>

#include "champ_select/import.hpp"
#include "champ_select/removal.hpp"
#include "support/champ_select_rig.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"

namespace tvl::champ_select {
namespace {

using json::Json;
using test::answer;
using test::ChampRig;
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

struct ImportRig : ChampRig {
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

  // A write the client answers 404 did not happen: the step is missed, never shown as done.
  t.league.set_champ_session(session_of(103, true));
  t.league.fail("PATCH", "/lol-champ-select/v1/session/my-selection", 404);
  t.league.set_summoner(Json{{"summonerId", 0}});
  auto r = t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["spells"], false);
  EXPECT_EQ((*r)["missed"], (json::OrderedJson{"itens", "feitiços"}));
  EXPECT_EQ(log.named("item set not imported")[0].field("error"),
            "client answered HTTP 404 for /lol-summoner/v1/current-summoner");
}

// An import that lands while the removal pass waits on the client is kept, and waits for its game.
TEST(Import, AnImportDuringTheRemovalPassIsKept) {
  ImportRig t;
  t.league.set_champ_session(session_of(103, true));
  t.tick();
  ASSERT_TRUE(t.run(cs_import_task(t.cs, t.rig.shell, std::nullopt)));
  {
    std::lock_guard lock(t.cs->imports_mutex);
    t.cs->imports.played = true;
    t.cs->imports.sets.push_back("tovrel-86");
  }
  test::FakePeer::Route slow_phase;
  slow_phase.body = "\"EndOfGame\"";
  slow_phase.delay = std::chrono::milliseconds(500);
  t.league.peer().route("GET", "/lol-gameflow/v1/gameflow-phase", slow_phase);
  t.inputs.phase = "EndOfGame";

  bool removal_done = false, import_done = false;
  t.rig.loop.spawn([](ImportRig& t, bool& done) -> runtime::Task<void> {
    co_await removal_pass(t.cs, t.inputs);
    done = true;
  }(t, removal_done));
  ASSERT_TRUE(test::eventually([&] {
    t.rig.loop.settle();
    return !t.league.requests_to("/lol-gameflow/v1/gameflow-phase").empty();
  }));
  {
    // The member switches to another champion and imports it while the pass waits.
    std::lock_guard panel(t.cs->panel_mutex);
    t.cs->panel.me.championId = 86;
  }
  t.rig.loop.spawn([](ImportRig& t, bool& done) -> runtime::Task<void> {
    co_await import_build(t.cs, t.rig.shell, std::nullopt, false, false);
    done = true;
  }(t, import_done));
  ASSERT_TRUE(test::eventually([&] {
    t.rig.loop.settle();
    return removal_done && import_done;
  }));
  std::lock_guard lock(t.cs->imports_mutex);
  EXPECT_EQ(t.cs->imports.sets, (std::vector<std::string>{"tovrel-86"}));
  EXPECT_FALSE(t.cs->imports.played);
}

}  // namespace
}  // namespace tvl::champ_select
