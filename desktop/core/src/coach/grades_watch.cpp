#include "coach/grades_watch.hpp"

#include "app/app.hpp"
#include "app/commands.hpp"
#include "coach/grades.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "coach/notice.hpp"

namespace tvl::coach {

using app::Settings;
using app::Status;
using app::kEventGrades;

namespace {

bool client_shows_game(const std::string& client) {
  return client == "Reconnect" || client == "GameStart" || client == "InProgress";
}

}  // namespace

runtime::Task<void> watch_grades(shell::Shell& shell, std::shared_ptr<App> app, std::string match_id) {
  std::int64_t elapsed = 0;
  for (;;) {
    if (elapsed >= kGradesWindowS) {
      log::info(log::kAppTarget, "grades did not arrive in the watch window");
      co_return;
    }
    co_await app->clock->sleep_for(kGradesPoll);
    elapsed += kGradesPoll.count();
    auto grades = co_await coach::fetch_grades(*app->api, match_id);
    if (!grades || grades->is_null()) continue;  // not yet; refusals are logged by the call
    log::info(log::kAppTarget, "grades arrived", {{"waited_s", elapsed}});
    (void)shell.emit(kEventGrades, json::Json(match_id));
    bool in_game = app->status.with([](const Status& s) { return client_shows_game(s.client); });
    bool wanted = app->settings.with([](const Settings& s) { return s.gradeNotice; });
    if (wanted && !in_game)
      if (auto notice = coach::grade_notice_text(*grades)) coach::show_grade_notice(shell, *notice);
    co_return;
  }
}

}  // namespace tvl::coach
