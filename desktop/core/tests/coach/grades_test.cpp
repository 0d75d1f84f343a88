// The grades of a match: the fetch, the grade notice texts, and the watch on the virtual clock.
#include <gtest/gtest.h>

#include "app/sync_host.hpp"
#include "coach/grades.hpp"
#include "coach/grades_watch.hpp"
#include "coach/notice.hpp"
#include "log/log.hpp"
#include "state/app.hpp"
#include "support/case_name.hpp"
#include "support/coach_rig.hpp"
#include "support/fake_shell.hpp"

namespace tvl {
namespace {

using test::site_answer;

// Two tiles share the lowest grade, 3.4. "Mapa" comes first and has a fact, so the notice text
// shows which of the two was picked: on a tie the earlier tile wins.
const json::Json kView = json::Json::parse(R"({"overall":7.06,"vs":"vs Platina","tiles":[
  {"label":"Lane","grade":7.8},{"label":"Mapa","grade":3.4,"fact":"Tempo morto: 22%"},{"label":"Lutas","grade":3.4}]})");

// The pages round grades by the same rule (Fmt.tenth, desktop/web/tests/helpers.test.js): halves up.
TEST(GradeNotice, GradeTextRoundsTenthsWithHalvesUp) {
  // Values such as 0.15 and 1.45 are stored slightly below the half in binary, so rounding the
  // exact stored value would give 0,1 and 1,4. The rule wants 0,2 and 1,5. At the same time
  // 4.449999 must stay at 4,4, which rules out a generous correction. 9.95 checks the carry into
  // 10,0, and the decimal sign is a comma.
  const std::pair<double, const char*> cases[] = {
      {7.06, "7,1"}, {10, "10,0"}, {3, "3,0"},  {0, "0,0"},    {7.25, "7,3"}, {7.05, "7,1"},
      {0.15, "0,2"}, {1.45, "1,5"}, {9.95, "10,0"}, {6.45, "6,5"}, {4.449999, "4,4"}};
  for (auto [grade, want] : cases) EXPECT_EQ(coach::grade_text(grade), want) << grade;
}

// The title is made from `overall` and `vs`, the body from the tile with the lowest grade.
// Optional parts drop out one by one, but without a numeric `overall` there is no notice at all.
TEST(GradeNotice, TitleAndWeakestArea) {
  auto n = coach::grade_notice_text(json::Json{{"view", kView}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (coach::GradeNotice{"Sua nota: 7,1 vs Platina", "Mapa 3,4 · Tempo morto: 22%"}));
  // A null grade does not count as the lowest, so "Lutas" is chosen. Without `vs` the title ends
  // after the grade, and without a fact the body has no dot and no second part.
  auto no_fact = json::Json::parse(R"({"view":{"overall":5,"tiles":[{"label":"Lutas","grade":3.4},{"grade":null}]}})");
  EXPECT_EQ(coach::grade_notice_text(no_fact), (coach::GradeNotice{"Sua nota: 5,0", "Lutas 3,4"}));
  // The 7 in `vs` is not a string and is left out of the title. No tile has a grade, so the body
  // falls back to the fixed sentence.
  auto no_grades = json::Json::parse(R"({"view":{"overall":5,"vs":7,"tiles":[{"label":"Lutas","grade":null}]}})");
  EXPECT_EQ(coach::grade_notice_text(no_grades), (coach::GradeNotice{"Sua nota: 5,0", "Abre o app pra ver suas áreas"}));
  EXPECT_FALSE(coach::grade_notice_text(json::Json::parse(R"({"view":{"overall":"7"}})")));
  EXPECT_FALSE(coach::grade_notice_text(json::Json(nullptr)));
}

// Grades that are pending or not found are an ordinary null, which lets a caller ask again later.
// A 500 is an error with the same fields as the other site refusals.
TEST(FetchGrades, OnlyReadyGradesAndOnlyOtherRefusalsFail) {
  test::CoachRig rig;
  // The lambda asks for the same match each time, so the difference between the results comes from
  // the route set just before. A later route for the same path replaces the earlier one.
  auto fetch = [&] { return rig.outcome(coach::match_grades(rig.coach, "EUW1_5")); };
  rig.site.route("GET", "/api/desktop/grades", site_answer(200, R"({"state":"pending"})"));
  EXPECT_EQ(fetch(), "null");
  rig.site.route("GET", "/api/desktop/grades", site_answer(404, R"({"error":"not_found"})"));
  EXPECT_EQ(fetch(), "null");
  rig.site.route("GET", "/api/desktop/grades", site_answer(500));
  EXPECT_EQ(fetch(), R"({"code":"http","message":"","retryAfterS":null,"status":500})");
  // The ready answer is passed on whole, including the `set` field beside the view. The keys come
  // out in alphabetical order, not in the order the site wrote them.
  rig.site.route("GET", "/api/desktop/grades", site_answer(200, R"({"state":"ready","view":{"x":1},"set":"gold"})"));
  EXPECT_EQ(fetch(), R"({"set":"gold","state":"ready","view":{"x":1}})");
  EXPECT_EQ(rig.site.requests_to("/api/desktop/grades").back().query, "match=EUW1_5");
  // A malformed match id gives null and not an error, and the unchanged request count shows that
  // the site was not asked.
  auto before = rig.site.requests().size();
  EXPECT_EQ(rig.outcome(coach::match_grades(rig.coach, "EUW1_abc")), "null");
  EXPECT_EQ(rig.site.requests().size(), before);
}

// The shell and the app state share the loop of the coach rig, so `site` must be declared first.
// The app keeps a plain pointer to that loop's clock, which lets the watch wait for minutes of
// virtual time without real delay.
struct WatchRig {
  test::CoachRig site;
  test::FakeShell shell{site.loop.executor()};
  std::shared_ptr<state::App> app = std::make_shared<state::App>();
  WatchRig() {
    app->api = site.api;
    app->clock = &site.loop.clock;
  }
  // The shell records whatever is emitted, so the events for the pages are picked out by name
  // before a test counts them.
  std::vector<test::FakeShell::Emitted> grades_events() const {
    std::vector<test::FakeShell::Emitted> out;
    for (const auto& e : shell.emitted)
      if (e.event == "tvl://grades") out.push_back(e);
    return out;
  }
};

// The route answers pending twice before the grades are ready, so the third fetch succeeds. Three
// fetches in 60 virtual seconds fit a wait of 20 seconds before each one. The event carries just
// the match id, while the notice is made from the grades themselves.
TEST(GradesWatch, ReadyAtTheThirdFetchTellsThePagesAndShowsTheNotice) {
  WatchRig rig;
  test::add_grades_route(rig.site.site, 2, kView);
  log::Capture logs;
  auto start = rig.site.loop.clock.steady();
  rig.site.loop.run(coach::watch_grades(rig.shell, app::grades_peers(rig.app), "BR1_42"));
  EXPECT_EQ(rig.site.loop.clock.steady() - start, std::chrono::seconds(60));
  auto events = rig.grades_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].payload, json::Json("BR1_42"));
  auto arrived = logs.named("grades arrived");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].target, "tvl_desktop::app");
  EXPECT_EQ(arrived[0].field("waited_s"), "60");
  ASSERT_EQ(rig.shell.notifications.size(), 1u);
  EXPECT_EQ(rig.shell.notifications[0].title, "Sua nota: 7,1 vs Platina");
  EXPECT_EQ(rig.shell.notifications[0].body, "Mapa 3,4 · Tempo morto: 22%");
  EXPECT_EQ(rig.site.site.requests_to("/api/desktop/grades").size(), 3u);
}

// The pages are told even when the notice fails. The failure ends up as a warning in the log and
// does not break the watch.
TEST(GradesWatch, ANoticeTheShellCannotShowIsLogged) {
  WatchRig rig;
  test::add_grades_route(rig.site.site, 0, kView);
  rig.shell.notify_fails = "no notification service on the bus";
  log::Capture logs;
  rig.site.loop.run(coach::watch_grades(rig.shell, app::grades_peers(rig.app), "BR1_42"));
  EXPECT_EQ(rig.grades_events().size(), 1u);
  auto missed = logs.named("grade notice not shown");
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed[0].target, "tvl_desktop::notice");
  EXPECT_EQ(missed[0].level, log::Level::Warn);
  EXPECT_EQ(missed[0].field("error"), "window operation failed: no notification service on the bus");
}

TEST(GradesWatch, NoNoticeDuringAGameOrWithTheSettingOff) {
  // Each round builds a new rig and changes one condition, so either condition must be enough on
  // its own to hold the notice back. The event for the pages is sent in both rounds. In failure
  // output, 1 stands for the game and 0 for the setting.
  for (bool in_game : {true, false}) {
    WatchRig rig;
    test::add_grades_route(rig.site.site, 0, kView);
    if (in_game)
      rig.app->status.with([](state::Status& s) { s.client = "InProgress"; });
    else
      rig.app->settings.with([](state::Settings& s) { s.gradeNotice = false; });
    rig.site.loop.run(coach::watch_grades(rig.shell, app::grades_peers(rig.app), "BR1_42"));
    EXPECT_EQ(rig.grades_events().size(), 1u) << in_game;
    EXPECT_TRUE(rig.shell.notifications.empty()) << in_game;
  }
}

// The window is 900 virtual seconds, and at one fetch every 20 seconds that makes 45 requests.
// Changing the interval or the window changes both numbers. Giving up leaves one log line and
// tells neither the pages nor the user.
TEST(GradesWatch, GivesUpAfterTheWatchWindow) {
  WatchRig rig;
  rig.site.site.route("GET", "/api/desktop/grades", site_answer(200, R"({"state":"pending"})"));
  log::Capture logs;
  auto start = rig.site.loop.clock.steady();
  rig.site.loop.run(coach::watch_grades(rig.shell, app::grades_peers(rig.app), "BR1_42"));
  EXPECT_EQ(rig.site.loop.clock.steady() - start, std::chrono::seconds(900));
  EXPECT_EQ(rig.site.site.requests_to("/api/desktop/grades").size(), 45u);
  EXPECT_EQ(logs.named("grades did not arrive in the watch window").size(), 1u);
  EXPECT_TRUE(rig.grades_events().empty());
  EXPECT_TRUE(rig.shell.notifications.empty());
}

}  // namespace
}  // namespace tvl
