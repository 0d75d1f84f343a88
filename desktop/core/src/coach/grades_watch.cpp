#include "coach/grades_watch.hpp"

#include "shell/shell.hpp"
#include "coach/grades.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"
#include "coach/notice.hpp"

namespace tvl::coach {

namespace {

bool client_shows_game(const std::string& client) {
  return league::in_game(league::phase_from(client));
}

}  // namespace

runtime::Task<void> watch_grades(shell::Shell& shell, GradesPeers peers, std::string match_id) {
  std::int64_t elapsed = 0;
  // The window is looked at before each poll, so a poll that fails cannot keep the watch alive.
  auto poll = [&]() -> runtime::Task<runtime::Next> {
    if (elapsed >= kGradesWindowS) {
      log::info(log::kAppTarget, "grades did not arrive in the watch window");
      co_return runtime::Next::done();
    }
    elapsed += kGradesPoll.count();
    auto grades = co_await coach::fetch_grades(*peers.api, match_id);
    // Not yet (refusals are logged by the call); the window's end is told at once.
    if (!grades || grades->is_null())
      co_return elapsed < kGradesWindowS ? runtime::Next() : runtime::Next(runtime::Duration::zero());
    log::info(log::kAppTarget, "grades arrived", {{"waited_s", elapsed}});
    (void)shell.emit(shell::kEventGrades, json::Json(match_id));
    bool in_game = client_shows_game(peers.client_state());
    bool wanted = peers.notice_wanted();
    if (wanted && !in_game)
      if (auto notice = coach::grade_notice_text(*grades)) coach::show_grade_notice(shell, *notice);
    co_return runtime::Next::done();
  };
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "grades poll failed",
                          .period = kGradesPoll};
  auto loop = runtime::run_periodic(*peers.clock, std::move(every), std::move(poll));
  co_await std::move(loop);
}

}  // namespace tvl::coach
