/*
 * Sends the recording outcomes waiting in the outbox file, one after another, at most one round
 * per `kReportRoundS`. The file is the shared state: each access loads it afresh under the outcome
 * file lock, and an entry is removed only after its report was sent. The lock's scopes end before
 * each `co_await`, so it isn't held during a request.
 */
#include "capture/report_round.hpp"

#include <mutex>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "capture/outcome.hpp"
#include "log/log.hpp"

namespace tvl::capture {

namespace {

constexpr std::string_view kAppTarget = "tvl_desktop::app";

}  // namespace

runtime::Task<void> run_report_round(api::Api& api, const std::filesystem::path& outbox_file, ReportRound& round,
                                     runtime::Clock& clock, std::function<bool()> in_game) {
  if (clock.unix_seconds() - round.last_round_s < kReportRoundS) co_return;
  bool pending = false;
  {
    std::lock_guard lock(outcome_file_lock());
    pending = !load_outcomes(outbox_file).pending.empty();
  }
  if (!pending || in_game()) co_return;
  // Set only once there is something to send and no game is on, so an early return doesn't use up
  // the interval. A round that fails later does.
  round.last_round_s = clock.unix_seconds();
  std::vector<OutcomeEntry> batch;
  {
    std::lock_guard lock(outcome_file_lock());
    auto outbox = load_outcomes(outbox_file);
    batch = prune_old_outcomes(outbox.pending, clock.unix_millis());
    (void)save_outcomes(outbox, outbox_file);
  }
  for (const auto& entry : batch) {
    auto body = capture_report_json(entry.outcome);
    // An entry without a body is skipped, and the round goes on with the next one.
    if (!body) continue;
    auto sent = co_await api.post_report(std::string(api::endpoints::kDiagnostics), std::move(*body));
    if (!sent) {
      log::info(kAppTarget, "recording report not sent",
                {{"error", api::api_error_display(sent.error())}, {"stage", entry.outcome.stage}});
      // The first failure ends the round; this entry and those after it stay in the file for a
      // later one.
      co_return;
    }
    {
      std::lock_guard lock(outcome_file_lock());
      // Loaded again rather than reusing the earlier copy, because outcomes added during the
      // request would be lost by the save.
      auto outbox = load_outcomes(outbox_file);
      forget_outcome(outbox.pending, entry);
      (void)save_outcomes(outbox, outbox_file);
    }
    log::info(kAppTarget, "recording report sent", {{"stage", entry.outcome.stage}});
  }
}

}  // namespace tvl::capture
