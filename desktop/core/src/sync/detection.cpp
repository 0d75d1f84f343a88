/*
 * Builds the client-detection report from the collected facts, masks the search lines and posts
 * it; the outcome goes to the log only.
 */
#include "sync/detection.hpp"

#include "api/api.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/redact.hpp"

namespace tvl::sync {

std::vector<std::string> indent_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back("  " + l);
  return out;
}

json::Json detection_report_body(const DetectionFacts& f) {
  json::Json attempts = json::Json::array();
  // Masking happens here, as the body is built. A text added to the report that may hold the user
  // name or profile folder needs the same call.
  for (const auto& line : f.attempts) attempts.push_back(text::redact_user(line, f.profile, f.user));
  json::Json body = json::Json::object();
  body["appElevated"] = f.app_elevated;
  body["appVersion"] = f.app_version;
  body["attempts"] = std::move(attempts);
  body["client"] = f.client;
  body["kind"] = "client-detection";
  body["os"] = f.os;
  return body;
}

// `facts` is taken by value so the coroutine owns it while suspended; `api` is a reference and has
// to outlive the send.
runtime::Task<void> send_detection_report(api::Api& api, DetectionFacts facts) {
  auto body = detection_report_body(facts);
  auto sent = co_await api.post_report("/api/desktop/diagnostics", std::move(body));
  if (sent)
    log::info(log::kAppTarget, "detection report sent");
  else
    log::warn(log::kAppTarget, "detection report not sent", {{"error", api::api_error_display(sent.error())}});
}

}  // namespace tvl::sync
