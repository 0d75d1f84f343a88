#include "drills/client.hpp"

#include <algorithm>

#include "drills/samples.hpp"
#include "league/local.hpp"
#include "league/locate.hpp"
#include "league/loopback.hpp"
#include "files/atomic.hpp"
#include "text/decimal.hpp"
#include "text/encode.hpp"

namespace tvl::drills {

namespace {
constexpr std::string_view kStartChampSelect = "/lol-lobby/v1/lobby/custom/start-champ-select";
constexpr std::string_view kLobby = "/lol-lobby/v2/lobby";
constexpr std::string_view kActionsPrefix = "/lol-champ-select/v1/session/actions/";

}  // namespace

std::string drills_client_error_text(const DrillsClientError& e) {
  switch (e.kind) {
    case DrillsClientError::Kind::NotRunning: return "League client not running";
    case DrillsClientError::Kind::NotAllowed: return "call not allowed: " + e.text;
    case DrillsClientError::Kind::HttpStatus: return "client answered HTTP " + std::to_string(e.status);
    case DrillsClientError::Kind::Unreachable: return "client unreachable: " + e.text;
  }
  return "League client not running";
}

std::expected<DrillsClient, DrillsClientError> drills_client(const ClientPlace& place) {
  using K = DrillsClientError::Kind;
  auto text = files::read(place.lockfile_path ? place.lockfile_path() : std::string());
  if (!text) return std::unexpected(DrillsClientError{K::NotRunning, {}, 0});
  auto lock = league::parse_lockfile(*text);
  if (!lock) return std::unexpected(DrillsClientError{K::NotRunning, {}, 0});
  auto base = league::require_loopback("https://127.0.0.1:" + std::to_string(lock->port));
  if (!base) return std::unexpected(DrillsClientError{K::Unreachable, league::local_error_text(base.error()), 0});
  auto http = league::local_http(kDrillsClientTimeout, place.root_pem);
  if (!http) return std::unexpected(DrillsClientError{K::Unreachable, league::local_error_text(http.error()), 0});
  std::string b = *base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return DrillsClient{std::move(b), "Basic " + text::base64("riot:" + lock->password), std::move(*http)};
}

bool drills_write_allowed(std::string_view method, std::string_view path, const std::optional<json::Json>& body) {
  if (method == "POST" && path == kStartChampSelect) return true;
  if (method == "POST" && path == kLobby) {
    if (!body || !body->is_object()) return false;
    auto it = body->find("queueId");
    return it != body->end() && it->is_number_integer() && it->get<std::int64_t>() == kPracticeQueue;
  }
  if (method == "DELETE" && path == kLobby) return true;
  if (method == "PATCH" && path.starts_with(kActionsPrefix)) return text::all_digits(path.substr(kActionsPrefix.size()));
  return false;
}

runtime::Task<std::expected<std::optional<json::Json>, DrillsClientError>> drills_lcu_request(
    const DrillsClient& client, std::string method, std::string path, std::optional<json::Json> body) {
  using K = DrillsClientError::Kind;
  if (method != "GET" && !drills_write_allowed(method, path, body))
    co_return std::unexpected(DrillsClientError{K::NotAllowed, path, 0});
  net::Request req;
  req.method = method;
  req.url = client.base + path;
  req.headers.push_back({"authorization", client.authorization});
  if (body) {
    req.headers.push_back({"content-type", "application/json"});
    req.body = json::write_compact(*body);
  }
  auto http = client.http;
  auto answer = co_await http->send(std::move(req));
  if (!answer) {
    if (answer.error().kind == net::Error::Kind::Refused) co_return std::unexpected(DrillsClientError{K::NotRunning, {}, 0});
    co_return std::unexpected(DrillsClientError{K::Unreachable, answer.error().text(), 0});
  }
  if (answer->status == 404) co_return std::optional<json::Json>{};
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(DrillsClientError{K::HttpStatus, {}, static_cast<std::uint16_t>(answer->status)});
  auto parsed = json::parse(answer->body);
  co_return std::optional<json::Json>(parsed ? std::move(*parsed) : json::Json(nullptr));
}

std::vector<std::pair<std::int64_t, std::string>> owned_from(const std::optional<json::Json>& answer) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (!answer || !answer->is_array()) return out;
  for (const auto& e : *answer) {
    if (!e.is_object()) continue;
    auto ownership = e.find("ownership");
    if (ownership == e.end() || !ownership->is_object()) continue;
    auto owned = ownership->find("owned");
    if (owned == ownership->end() || !owned->is_boolean() || !owned->get<bool>()) continue;
    auto it = e.find("id");
    auto id = it == e.end() ? std::nullopt : json::as_i64(*it);
    if (!id || *id <= 0) continue;
    auto alias = e.find("alias");
    if (alias == e.end() || !alias->is_string()) continue;
    auto text = alias->get<std::string>();
    if (text.find('_') != std::string::npos) continue;
    out.emplace_back(*id, std::move(text));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace tvl::drills
