#include "drills/upload.hpp"

#include <fstream>

#include "api/api.hpp"
#include "drills/report.hpp"
#include "log/log.hpp"

namespace tvl::drills {

namespace fs = std::filesystem;

UploadOutcome upload_outcome_of(const api::ApiError& e) {
  using K = api::ApiError::Kind;
  switch (e.kind) {
    case K::RateLimited:
    case K::Unreachable:
    case K::SignedOut:  // a sign-in that lapsed for a moment; the report waits for the next one
      return UploadOutcome::Later;
    case K::Http: return e.status >= 500 || e.status == 429 ? UploadOutcome::Later : UploadOutcome::Refused;
    case K::RiotIdNotLinked:
    case K::Unexpected: return UploadOutcome::Refused;
  }
  return UploadOutcome::Later;
}

fs::path report_path(const DrillsService& service, std::string_view id) {
  return service.folder() / (std::string(id) + ".json");
}

bool write_report(const fs::path& file, const json::Json& report) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << json::write_compact(report);
  out.flush();
  return static_cast<bool>(out);
}

runtime::Task<UploadOutcome> upload_drill_session(std::shared_ptr<DrillsService> service,
                                                  std::shared_ptr<api::Api> api, fs::path file, json::Json report) {
  auto id = report.is_object() && report.contains("clientSessionId") && report["clientSessionId"].is_string()
                ? std::optional<std::string>(report["clientSessionId"].get<std::string>())
                : std::nullopt;
  auto answer = co_await api->send_value("POST", "/api/desktop/drills/sessions", report);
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
    if (s->result && id && s->result_session == id) (*s->result)["stored"] = stored_json(*stored);
    log::info(kServiceTarget, "drill session stored", {{"status", stored->status}});
    co_return UploadOutcome::Stored;
  }
  const auto text = api::api_error_display(stored.error());
  if (upload_outcome_of(stored.error()) == UploadOutcome::Later) {
    log::warn(kServiceTarget, "drill upload later", {{"error", text}});
    co_return UploadOutcome::Later;
  }
  log::warn(kServiceTarget, "drill upload refused", {{"error", text}});
  auto rename = runtime::blocking([file] {
    std::error_code ec;
    if (fs::exists(file, ec)) fs::rename(file, fs::path(file).replace_extension("refused"), ec);
  });
  co_await std::move(rename);
  co_return UploadOutcome::Refused;
}

}  // namespace tvl::drills
