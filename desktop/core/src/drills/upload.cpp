/*
 * Sends one drill report to the site and settles what remains of it on disk or in memory. The
 * post's error is sorted by `upload_outcome_of`, and that outcome decides whether the report's
 * file is removed, renamed or left alone. For a report without a file, `settle_unsaved_report`
 * takes the same outcome and decides whether the memory copy goes back into `unsaved`. File work
 * runs through `runtime::blocking` and is awaited before the state lock is taken.
 */
#include "drills/upload.hpp"

#include "api/api.hpp"
#include "drills/report.hpp"
#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::drills {

namespace fs = std::filesystem;

UploadOutcome upload_outcome_of(const api::ApiError& e) {
  using K = api::ApiError::Kind;
  switch (e.kind) {
    case K::RateLimited:
    case K::Unreachable:
    case K::SignedOut:  // a sign-in that lapsed for a moment; the report waits for the next one
      return UploadOutcome::Later;
    // 503 and 429 may pass with time, so the report waits; 404 or 400 would meet the same report
    // again and is final.
    case K::Http: return e.status >= 500 || e.status == 429 ? UploadOutcome::Later : UploadOutcome::Refused;
    case K::RiotIdNotLinked:
    case K::Unexpected: return UploadOutcome::Refused;
  }
  // Reached only by a kind no case names; waiting keeps the report.
  return UploadOutcome::Later;
}

fs::path report_path(const DrillsService& service, std::string_view id) {
  return service.folder() / (std::string(id) + ".json");
}

bool write_report(const fs::path& file, const json::Json& report) {
  (void)files::make_private_folders(file.parent_path());
  // The temporary name ends in ".tmp", never ".json": a torn one is never taken for a report.
  return files::replace(file, files::tmp_path(file), json::write_compact(report)).has_value();
}

runtime::Task<void> settle_unsaved_report(std::shared_ptr<DrillsService> service, UnsavedReport report,
                                          UploadOutcome outcome) {
  if (outcome == UploadOutcome::Stored) co_return;
  if (outcome == UploadOutcome::Refused) {
    report.refused = true;
    auto aside = report_path(*service, report.id).replace_extension("refused");
    // The closure gets a copy, because `report` itself is still needed below if this write fails.
    auto write = runtime::blocking([aside, r = report.report] { return write_report(aside, r); });
    if (co_await std::move(write)) co_return;
  }
  // Reached by Later, with `refused` as it came in, and by a refusal whose write failed, with
  // `refused` now true.
  lock_drills(*service)->unsaved.push_back(std::move(report));
}

runtime::Task<UploadOutcome> upload_drill_session(std::shared_ptr<DrillsService> service,
                                                  std::shared_ptr<api::Api> api, fs::path file, json::Json report) {
  auto id = report.is_object() && report.contains("clientSessionId") && report["clientSessionId"].is_string()
                ? std::optional<std::string>(report["clientSessionId"].get<std::string>())
                : std::nullopt;
  auto answer = co_await api->send_value("POST", "/api/desktop/drills/sessions", report);
  // This error stands when an answer arrives but `stored_from_value` finds no `Stored` in it.
  std::expected<Stored, api::ApiError> stored = std::unexpected(api::ApiError::unexpected());
  if (!answer)
    stored = std::unexpected(answer.error());
  else if (auto s = stored_from_value(*answer))
    stored = std::move(*s);
  if (stored) {
    auto remove = runtime::blocking([file] {
      std::error_code ec;
      fs::remove(file, ec);
    });
    co_await std::move(remove);
    auto s = lock_drills(*service);
    // Without a string "clientSessionId" `id` is empty, and the shown result stays untouched.
    if (s->result && id && s->result_session == id) (*s->result)["stored"] = stored_json(*stored);
    log::info(log::kDrillsServiceTarget, "drill session stored", {{"status", stored->status}});
    co_return UploadOutcome::Stored;
  }
  const auto text = api::api_error_display(stored.error());
  if (upload_outcome_of(stored.error()) == UploadOutcome::Later) {
    log::warn(log::kDrillsServiceTarget, "drill upload later", {{"error", text}});
    co_return UploadOutcome::Later;
  }
  log::warn(log::kDrillsServiceTarget, "drill upload refused", {{"error", text}});
  auto rename = runtime::blocking([file] {
    std::error_code ec;
    if (fs::exists(file, ec)) fs::rename(file, fs::path(file).replace_extension("refused"), ec);
  });
  co_await std::move(rename);
  co_return UploadOutcome::Refused;
}

}  // namespace tvl::drills
