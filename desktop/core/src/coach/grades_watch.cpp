#include "coach/grades_watch.hpp"

#include "shell/shell.hpp"
#include "coach/grades.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "coach/notice.hpp"

namespace tvl::coach {

namespace {

bool client_shows_game(const std::string& client) {
  return league::in_game(league::phase_from(client));
}

}  // namespace

runtime::Task<void> watch_grades(shell::Shell& shell, GradesPeers peers, std::string match_id) {
  std::int64_t elapsed = 0;
  for (;;) {
    if (elapsed >= kGradesWindowS) {
      log::info(log::kAppTarget, "grades did not arrive in the watch window");
      co_return;
    }
    co_await peers.clock->sleep_for(kGradesPoll);
    elapsed += kGradesPoll.count();
    auto grades = co_await coach::fetch_grades(*peers.api, match_id);
    if (!grades || grades->is_null()) continue;  // not yet; refusals are logged by the call
    log::info(log::kAppTarget, "grades arrived", {{"waited_s", elapsed}});
    (void)shell.emit(shell::kEventGrades, json::Json(match_id));
    bool in_game = client_shows_game(peers.client_state());
    bool wanted = peers.notice_wanted();
    if (wanted && !in_game)
      if (auto notice = coach::grade_notice_text(*grades)) coach::show_grade_notice(shell, *notice);
    co_return;
  }
}

}  // namespace tvl::coach
