/*
 * Finds the running League client through its lockfile and sends it the drills' requests.
 * `drills_client` turns the lockfile's port and password into a link, and `drills_lcu_request`
 * sends one request over that link under the `kDrillsWrites` policy, whose test is
 * `drills_write_allowed`. Failures from the shared request code are folded into the four kinds of
 * `DrillsClientError`, so callers handle one small set. `owned_from` works on an answer already
 * received and sends nothing.
 */
#include "drills/client.hpp"

#include <algorithm>

#include "drills/samples.hpp"
#include "league/locate.hpp"
#include "league/loopback.hpp"
#include "text/decimal.hpp"

namespace tvl::drills {

namespace {
constexpr std::string_view kStartChampSelect = "/lol-lobby/v1/lobby/custom/start-champ-select";
constexpr std::string_view kLobby = "/lol-lobby/v2/lobby";
constexpr std::string_view kActionsPrefix = "/lol-champ-select/v1/session/actions/";

// The drills' requests carry no header beyond the authorization and the body's content type.
constexpr league::LcuPolicy kDrillsWrites{drills_write_allowed, false};

DrillsClientError drills_error_of(const league::LcuCallError& error) {
  using K = DrillsClientError::Kind;
  switch (error.kind) {
    case league::LcuCallError::Kind::NotAllowed: return {K::NotAllowed, error.path, 0};
    case league::LcuCallError::Kind::BadUrl: return {K::Unreachable, league::local_error_text(error.refused), 0};
    case league::LcuCallError::Kind::Status: return {K::HttpStatus, {}, error.status};
    case league::LcuCallError::Kind::Failed: break;
  }
  // A refused connection means nothing listens on the lockfile's port, as when the file outlived
  // the client, so it counts as not running; other failures keep their text.
  if (error.failure.kind == net::Error::Kind::Refused) return {K::NotRunning, {}, 0};
  return {K::Unreachable, error.failure.text(), 0};
}

}  // namespace

std::string drills_client_error_text(const DrillsClientError& e) {
  switch (e.kind) {
    case DrillsClientError::Kind::NotRunning: return "League client not running";
    case DrillsClientError::Kind::NotAllowed: return "call not allowed: " + e.text;
    case DrillsClientError::Kind::HttpStatus: return "client answered HTTP " + std::to_string(e.status);
    case DrillsClientError::Kind::Unreachable: return "client unreachable: " + e.text;
  }
  // Reached only by a value outside the enum, since each named kind returns above.
  return "League client not running";
}

runtime::Task<std::expected<DrillsClient, DrillsClientError>> drills_client(ClientPlace place) {
  using K = DrillsClientError::Kind;
  // The path lookup runs inside the blocking task too, on a copy of the function, so neither it
  // nor the file read holds up the coroutine's thread.
  auto read = runtime::blocking([lockfile = place.lockfile_path] {
    return league::read_file(lockfile ? lockfile() : std::string());
  });
  auto text = co_await std::move(read);
  if (!text) co_return std::unexpected(DrillsClientError{K::NotRunning, {}, 0});
  auto lock = league::parse_lockfile(*text);
  if (!lock) co_return std::unexpected(DrillsClientError{K::NotRunning, {}, 0});
  auto link = league::lcu_link("https://127.0.0.1:" + std::to_string(lock->port), lock->password,
                               kDrillsClientTimeout, place.root_pem);
  if (!link) co_return std::unexpected(DrillsClientError{K::Unreachable, league::local_error_text(link.error()), 0});
  co_return std::move(*link);
}

// An allow list: whatever matches no line is refused, so a new write needs its own entry here.
bool drills_write_allowed(std::string_view method, std::string_view path, const std::optional<json::Json>& body) {
  if (method == "POST" && path == kStartChampSelect) return true;
  if (method == "POST" && path == kLobby) {
    if (!body || !body->is_object()) return false;
    // A lobby may be created only for the practice queue, and the number must be a JSON integer:
    // 3140 passes, while 3140.0 and "3140" do not.
    auto it = body->find("queueId");
    return it != body->end() && it->is_number_integer() && it->get<std::int64_t>() == kPracticeQueue;
  }
  if (method == "DELETE" && path == kLobby) return true;
  // Only an action id may follow the prefix: "12" passes, "12/complete" does not.
  if (method == "PATCH" && path.starts_with(kActionsPrefix)) return text::all_digits(path.substr(kActionsPrefix.size()));
  return false;
}

runtime::Task<std::expected<std::optional<json::Json>, DrillsClientError>> drills_lcu_request(
    const DrillsClient& client, std::string method, std::string path, std::optional<json::Json> body) {
  auto answer = co_await league::lcu_request(client, kDrillsWrites, std::move(method), std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(drills_error_of(answer.error()));
  if (!*answer) co_return std::optional<json::Json>{};
  auto parsed = json::parse(**answer);
  // The outer optional is set even when the body does not parse, which keeps a JSON null apart
  // from the "none" of a 404.
  co_return std::optional<json::Json>(parsed ? std::move(*parsed) : json::Json(nullptr));
}

// Entries are judged one by one, so a malformed one is skipped without losing the rest. An entry
// needs `ownership.owned` true, an id above 0 and a text alias without an underscore.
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
