#include "sync/detection.hpp"

#include <algorithm>

#include "api/api.hpp"
#include "log/log.hpp"

namespace tvl::sync {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string redact_user(std::string_view text, const std::optional<std::string>& profile,
                        const std::optional<std::string>& user) {
  std::string out(text);
  if (profile && profile->size() > 3) {
    replace_all(out, *profile, "%USERPROFILE%");
    std::string slashed = *profile;
    std::ranges::replace(slashed, '\\', '/');
    replace_all(out, slashed, "%USERPROFILE%");
  }
  if (user && user->size() >= 2) replace_all(out, *user, "<user>");
  return out;
}

std::vector<std::string> indent_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back("  " + l);
  return out;
}

json::Json detection_report_body(const DetectionFacts& f) {
  json::Json attempts = json::Json::array();
  for (const auto& line : f.attempts) attempts.push_back(redact_user(line, f.profile, f.user));
  json::Json body = json::Json::object();
  body["appElevated"] = f.app_elevated;
  body["appVersion"] = f.app_version;
  body["attempts"] = std::move(attempts);
  body["client"] = f.client;
  body["kind"] = "client-detection";
  body["os"] = f.os;
  return body;
}

runtime::Task<void> send_detection_report(api::Api& api, DetectionFacts facts) {
  auto body = detection_report_body(facts);
  auto sent = co_await api.post_report("/api/desktop/diagnostics", std::move(body));
  if (sent)
    log::info("tvl_desktop::app", "detection report sent");
  else
    log::warn("tvl_desktop::app", "detection report not sent", {{"error", api::api_error_display(sent.error())}});
}

}  // namespace tvl::sync
