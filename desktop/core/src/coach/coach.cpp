/*
 * Carries one request to the site and turns whatever comes back into either a JSON value or one
 * JSON failure text. A call goes through the site client, its body is read whole, and the status
 * then picks the parsed body or the error builder. Failures without a status from the site take a
 * shorter path that writes a code and status alone. The id tests stand apart: callers run them
 * before joining an id into a path or file name.
 */
#include "coach/coach.hpp"

#include "api/api.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "net/body.hpp"
#include "text/decimal.hpp"

namespace tvl::coach {

namespace {

bool is_capital_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view status_code_name(int status) {
  switch (status) {
    case 401: return "signed_out";
    case 404: return "not_found";
    case 429: return "rate_limited";
    case 503: return "unavailable";
    default: return "http";
  }
}

}  // namespace

std::shared_ptr<Coach> new_coach(std::shared_ptr<api::Api> api, const std::filesystem::path& data_dir) {
  return std::make_shared<Coach>(Coach{data_dir / "coach", std::move(api)});
}

// Splits at the first underscore: "EUW1_1234567890" gives "EUW1" and ten digits. A second
// underscore lands in the digit part and fails there. Slashes, dots, "?" and "&" cannot pass
// either, which matters because callers join the id into URLs and file names without escaping.
bool valid_match_id(std::string_view id) {
  auto cut = id.find('_');
  if (cut == std::string_view::npos) return false;
  auto platform = id.substr(0, cut), game = id.substr(cut + 1);
  if (platform.size() < 2 || platform.size() > 5 || game.empty() || game.size() > 20) return false;
  for (char c : platform)
    if (!is_capital_or_digit(c)) return false;
  for (char c : game)
    if (!text::is_digit(c)) return false;
  return true;
}

bool valid_coach_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(c == '-' || text::is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// The site's own string "error" wins over the name derived from the status. A body that is not a
// JSON object still yields a full text: status 429, body "oops" and retry-after "30" give code
// "rate_limited", an empty message, retryAfterS 30 and status 429.
CoachFailure coach_error(int status, std::string_view body, std::optional<std::string_view> retry_after) {
  auto parsed = json::parse(body);
  json::Json value = parsed ? std::move(*parsed) : json::Json(nullptr);
  json::Json out = json::Json::object();
  if (value.is_object() && value.contains("error") && value["error"].is_string())
    out["code"] = value["error"];
  else
    out["code"] = status_code_name(status);
  out["message"] = value.is_object() && value.contains("message") && value["message"].is_string()
                       ? value["message"]
                       : json::Json("");
  std::optional<std::uint64_t> wait;
  if (retry_after) wait = text::unsigned_decimal64(*retry_after);
  out["retryAfterS"] = wait ? json::Json(*wait) : json::Json(nullptr);
  out["status"] = status;
  return json::write_compact(out);
}

CoachFailure coach_refused_early(std::string_view code, int status) {
  return json::write_compact(json::Json{{"code", code}, {"status", status}});
}

CoachFailure coach_send_error(const api::ApiError& e) {
  if (e.kind == api::ApiError::Kind::SignedOut) return coach_refused_early("signed_out", 401);
  return coach_refused_early("offline", 0);
}

std::optional<std::string> retry_after_header(const net::ResponseStream& answer) {
  auto v = net::find_header(answer.headers(), "retry-after");
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  return v;
}

runtime::Task<std::expected<json::Json, CoachFailure>> coach_call(std::string method, std::string path,
                                                                  std::optional<json::Json> body, api::Api& api) {
  auto sent = co_await api.send_raw(std::move(method), path, std::move(body), kCallTimeout);
  if (!sent) co_return std::unexpected(coach_send_error(sent.error()));
  auto& answer = **sent;
  auto retry_after = retry_after_header(answer);
  auto text = co_await net::read_body(answer, kMaxCallBody);
  // A body that breaks off or passes the size limit is reported as offline with status 0, even
  // though a status had already arrived.
  if (!text) co_return std::unexpected(coach_refused_early("offline", 0));
  int status = answer.status();
  if (status >= 200 && status <= 299) {
    auto v = json::parse(*text);
    co_return v ? std::move(*v) : json::Json(nullptr);
  }
  // The query is cut from the logged path, so the match id in "/api/desktop/grades?match=..."
  // stays out of the log.
  log::info(log::kCoachTarget, "coach call refused", {{"status", status}, {"path", path.substr(0, path.find('?'))}});
  co_return std::unexpected(coach_error(status, *text, retry_after));
}

}  // namespace tvl::coach
