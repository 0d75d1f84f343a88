// The cs_* commands as the pages call them through the dispatcher: hovering a champion, the
// overlay's answers cached per selection, the card and the visible part, and argument errors.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/champ_select_rig.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::champ_select {
namespace {

using json::Json;
using test::answer;
using test::ChampSelectRig;
using test::PrintTo;
using test::session_of;

// Every command here runs through app::dispatch_command on rig.shell, so the constructor hands cs
// to that shell before a test can call invoke.
struct CommandRig : ChampSelectRig {
  CommandRig() { rig.shell.manage(cs); }
  // The command's answer: its value, or its error text.
  std::expected<Json, std::string> invoke(const std::string& command, Json args, std::string window = "csoverlay") {
    // The reply pointer is taken before the call is moved into the dispatcher; afterwards the call
    // can no longer be read, but the shared reply still receives the answer.
    auto call = test::FakeShell::call(command, std::move(args), std::move(window));
    auto reply = std::static_pointer_cast<test::FakeReply>(call.reply);
    EXPECT_TRUE(app::dispatch_command(rig.shell, std::move(call)));
    // Dispatching only starts the command. The loop is settled again on each try until the reply
    // counts an answer, so reading the reply earlier could find it empty.
    EXPECT_TRUE(test::eventually([&] {
      rig.loop.settle();
      return reply->answers > 0;
    }));
    // An error wins over a value. A reply with neither becomes JSON null, which is what the
    // cs_card checks compare with.
    if (reply->error) return std::unexpected(*reply->error);
    return reply->value.value_or(Json());
  }
};

struct HoverCase {
  const char* name;
  Json session;  // null: the client answers 404
  // 200 leaves the fake's session route alone; another status makes the GET of the session fail
  // with it.
  int session_status;
  bool client_running;
  std::int64_t champion;
  // The kind of action that was filled, "pick" or "ban", or the error text the page gets.
  std::expected<Json, std::string> expected;
  bool patched;
  // How many "champion not set from a card" entries the call may log.
  std::size_t warnings;
};

// Turns the open pick into a ban, so that the bannable list decides instead of the pickable one.
Json ban_turn() {
  auto s = session_of(0, false);
  s["actions"][0][0]["type"] = "ban";
  return s;
}
// Gives the open action to cell 5, which leaves the member without an action to fill.
Json not_my_turn() {
  auto s = session_of(0, false);
  s["actions"][0][0]["actorCellId"] = 5;
  return s;
}

class Hover : public testing::TestWithParam<HoverCase> {};

TEST_P(Hover, SetsTheChampionOnTheOpenAction) {
  const auto& c = GetParam();
  CommandRig t;
  log::Capture log;
  // The two lists share no champion: 12 can only pass as a ban and 103 only as a pick, so a lookup
  // in the wrong list fails a case. 55 and 0 are in neither and give "unavailable".
  t.league.set_pickable({103, 86});
  t.league.set_bannable({12});
  if (!c.session.is_null()) t.league.set_champ_session(c.session);
  if (c.session_status != 200) t.league.fail("GET", "/lol-champ-select/v1/session", c.session_status);
  if (!c.client_running) t.league.stop();
  EXPECT_EQ(t.invoke("cs_hover", {{"championId", c.champion}}), c.expected);
  // 31 is the id of the open action in the session. The count is asserted first because patches[0]
  // is read below.
  auto patches = t.league.requests_to("/lol-champ-select/v1/session/actions/31");
  ASSERT_EQ(patches.size(), c.patched ? 1u : 0u);
  if (c.patched) {
    EXPECT_EQ(json::parse(patches[0].body).value(), (Json{{"championId", c.champion}}));
  }
  // A stopped client and a session answering 500 both give "offline", but only the 500 is logged.
  EXPECT_EQ(log.named("champion not set from a card").size(), c.warnings) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hover,
    testing::Values(HoverCase{"open pick", session_of(0, false), 200, true, 103, Json("pick"), true, 0},
                    HoverCase{"open ban", ban_turn(), 200, true, 12, Json("ban"), true, 0},
                    HoverCase{"not my turn", not_my_turn(), 200, true, 103, std::unexpected("turn"), false, 0},
                    HoverCase{"not in champion select", Json(), 200, true, 103, std::unexpected("turn"), false, 0},
                    HoverCase{"not owned", session_of(0, false), 200, true, 55, std::unexpected("unavailable"), false, 0},
                    HoverCase{"champion zero", session_of(0, false), 200, true, 0, std::unexpected("unavailable"), false, 0},
                    HoverCase{"no client", session_of(0, false), 200, false, 103, std::unexpected("offline"), false, 0},
                    HoverCase{"session fails", session_of(0, false), 500, true, 103, std::unexpected("offline"), false, 1}),
    test::NameOfCase{});

TEST(Commands, CountersAreAskedOncePerSelection) {
  CommandRig t;
  t.rig.site.route("GET", "/api/desktop/champ-select/build", answer(200, "null"));
  // One entry with a known champion, one object without a champion and one bare number, to show
  // that odd entries pass through.
  t.rig.site.route("GET", "/api/desktop/champ-select/counters",
                   answer(200, R"({"counters":[{"champion":"ahri","wr":"<i>51%</i>"},{"x":1},3],"top":{"champion":"Nobody"}})"));
  t.league.set_champ_session(session_of(103, true, {12}));
  t.tick();
  auto first = t.invoke("cs_counters", {{"championId", 12}});
  ASSERT_TRUE(first) << first.error();
  // Each object gains an id: "ahri" is found as 103 despite its lower case, while a missing or
  // unknown champion gets 0. The number 3 and the markup in "wr" stay as they came.
  EXPECT_EQ(*first, json::parse(R"({"counters":[{"champion":"ahri","wr":"<i>51%</i>","id":103},{"x":1,"id":0},3],)"
                                R"("top":{"champion":"Nobody","id":0}})")
                        .value());
  EXPECT_EQ(t.invoke("cs_counters", {{"championId", 12}}), first);
  auto asked = t.rig.site.requests_to("/api/desktop/champ-select/counters");
  ASSERT_EQ(asked.size(), 1u);
  // The page sends the id 12, but the site is asked by alias, with the role taken from the
  // session.
  EXPECT_EQ(asked[0].query, "c=Alistar&role=TOP&rank=");
  EXPECT_EQ(t.invoke("cs_best", {{"championId", 999}}), std::unexpected(std::string("unknown champion")));

  // Hiding the panel ends the selection and with it the cached answers, so the same question
  // reaches the site a second time.
  hide_panel(*t.cs);
  t.invoke("cs_counters", {{"championId", 12}});
  EXPECT_EQ(t.rig.site.requests_to("/api/desktop/champ-select/counters").size(), 2u) << "the cache ends with the selection";
}

TEST(Commands, ViewCardVisibleAndArguments) {
  CommandRig t;
  // No tick has run, so the view must equal a default PanelView. The text below also pins the
  // order of the keys.
  EXPECT_EQ(t.invoke("cs_view", Json::object()), Json(panel_json(PanelView{})));
  EXPECT_EQ(json::write_compact(panel_json(PanelView{})),
            R"({"active":false,"me":{"championId":0,"locked":false,"role":"","spell1":0,"spell2":0},"champion":null,)"
            R"("enemies":[],"slots":[],"reads":[],"turn":null,"buildState":"idle","build":null,"importing":false,)"
            R"("imported":null,"rank":"","autoRunes":false})");
  EXPECT_EQ(t.invoke("cs_visible", Json::object()), Json::array({0, 0, 1, 1}));

  // Only a rect within the unit range shows the card. A height of 1.2, a top of -0.1 or null hides
  // it, and the command still answers null rather than an error.
  for (auto [rect, shown] : {std::pair{Json::array({0.5, 0.2, 0.3, 0.4}), true},
                             std::pair{Json::array({0.5, 0.2, 0.3, 1.2}), false},
                             std::pair{Json::array({0.5, -0.1, 0.3, 0.4}), false}, std::pair{Json(nullptr), false}}) {
    EXPECT_EQ(t.invoke("cs_card", {{"rect", rect}}), Json(nullptr));
    EXPECT_EQ(t.cs->card.get().shown, shown) << rect;
  }

  // A fraction is refused, not rounded, and the error names the argument.
  auto fraction = t.invoke("cs_import", {{"replacePage", 1.5}});
  ASSERT_FALSE(fraction);
  EXPECT_NE(fraction.error().find("replacePage"), std::string::npos);
  EXPECT_FALSE(t.invoke("cs_hover", {{"championId", "103"}}));
  // Null counts as no page given: it passes the argument check and reaches the import, which fails
  // for lack of a build.
  EXPECT_EQ(t.invoke("cs_import", {{"replacePage", nullptr}}), std::unexpected(std::string("no build")));
  EXPECT_EQ(t.invoke("cs_view", Json::object(), "someone-else"), std::unexpected(std::string(app::kNotOwnWindow)));
}

}  // namespace
}  // namespace tvl::champ_select
