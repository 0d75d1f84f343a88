/*
 * Sends pending capture outcomes one at a time, in three stages: a look at the file under its
 * lock, a pruned batch taken through `edit_outcomes`, then one awaited send per entry. An entry is
 * forgotten only after its own send succeeded, so a failure keeps it and those behind it in the
 * file.
 */
#include "tasks/report_round.hpp"

#include <mutex>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "capture/outcome.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::tasks {

using capture::Outbox;
using capture::OutcomeEntry;
using capture::capture_report_json;
using capture::edit_outcomes;
using capture::forget_outcome;
using capture::load_outcomes;
using capture::outcome_file_lock;
using capture::prune_old_outcomes;

runtime::Task<void> run_report_round(api::Api& api, const std::filesystem::path& outbox_file, ReportRound& round,
                                     runtime::Clock& clock, std::function<bool()> in_game) {
  if (clock.unix_seconds() - round.last_round_s < kReportRoundS) co_return;
  bool pending = false;
  {
    // The inner block frees the lock before the coroutine can suspend at a send.
    std::lock_guard lock(outcome_file_lock());
    pending = !load_outcomes(outbox_file).pending.empty();
  }
  if (!pending || in_game()) co_return;
  // Stamped before the sends, so a round that fails also waits the full period. The early returns
  // above leave it alone: with nothing pending or a game on, the next call looks again.
  round.last_round_s = clock.unix_seconds();
  // A failed save leaves the old entries: they are pruned or sent again at the next round.
  std::vector<OutcomeEntry> batch;
  (void)edit_outcomes(outbox_file,
                      [&](Outbox& outbox) { batch = prune_old_outcomes(outbox.pending, clock.unix_millis()); });
  for (const auto& entry : batch) {
    auto body = capture_report_json(entry.outcome);
    if (!body) continue;
    auto sent = co_await api.post_report(std::string(api::endpoints::kDiagnostics), std::move(*body));
    if (!sent) {
      log::info(log::kAppTarget, "recording report not sent",
                {{"error", api::api_error_display(sent.error())}, {"stage", entry.outcome.stage}});
      co_return;
    }
    (void)edit_outcomes(outbox_file, [&](Outbox& outbox) { forget_outcome(outbox.pending, entry); });
    log::info(log::kAppTarget, "recording report sent", {{"stage", entry.outcome.stage}});
  }
}

}  // namespace tvl::tasks
