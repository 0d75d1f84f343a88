/*
 * Finds the running League client, sends it requests and turns every outcome into an answer or a
 * `CsCallError`. `lcu_base_url` takes the port and token from the search and builds a `CsClient`
 * on them, so a client that comes back on another port needs a new one. `CsClient::request` hands
 * the write list to the league layer along with each call and translates that layer's failures;
 * `lcu_request` and `read_session` are built on it.
 */
#include "champ_select/client.hpp"

#include "league/local.hpp"
#include "league/locate.hpp"
#include "league/loopback.hpp"
#include "text/decimal.hpp"
#include "text/unicode.hpp"

namespace tvl::champ_select {

using json::Json;

std::string cs_call_error_text(const CsCallError& e) {
  switch (e.kind) {
    case CsCallError::Kind::NotRunning: return "League client not running";
    case CsCallError::Kind::NotAllowed: return "call not allowed: " + e.text;
    case CsCallError::Kind::Http: return "client answered HTTP " + std::to_string(e.status) + " for " + e.text;
    case CsCallError::Kind::Unreachable: break;
  }
  return "client unreachable: " + e.text;
}

bool client_process_running(const LeagueAccess& access) {
  // Without a locator nothing can be looked up, which reads as not running.
  if (!access.locator) return false;
  return access.locator->find_process(league::kUxExe) || access.locator->find_process(league::kClientExe);
}

namespace {

// The digits are counted and checked but never converted, so an id beyond the 64-bit range still
// matches and cannot overflow.
constexpr std::size_t kMaxIdDigits = 20;

// `path` is `prefix`, one to twenty ASCII digits, then `suffix`.
bool digits_between(std::string_view path, std::string_view prefix, std::string_view suffix) {
  // The length test stops prefix and suffix from sharing characters.
  // "/lol-item-sets/v1/item-sets/sets" starts with the 28-character item-set prefix and ends with
  // "/sets", but has 32 characters where 33 are needed; without the test the unsigned subtraction
  // below would wrap around.
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() < prefix.size() + suffix.size()) return false;
  auto digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  return digits.size() <= kMaxIdDigits && text::all_digits(digits);
}

// An object of exactly these members, each an integer.
bool integers_only(const std::optional<Json>& body, std::initializer_list<std::string_view> keys) {
  // Equal size plus every key found leaves no room for an extra member, as long as `keys` holds no
  // duplicates. A selection with both spells and a third member has size 3, not 2, and is refused.
  if (!body || !body->is_object() || body->size() != keys.size()) return false;
  for (auto key : keys)
    if (!int_at(*body, key)) return false;
  return true;
}

}  // namespace

bool cs_write_allowed(std::string_view method, std::string_view path, const std::optional<Json>& body) {
  // A rune page is written only with the page itself: a write without one is no page of ours.
  const bool page_body = body && body->is_object();
  if (method == "POST") return path == "/lol-perks/v1/pages" && page_body;
  if (method == "DELETE") return digits_between(path, "/lol-perks/v1/pages/", "");
  if (method == "PUT") {
    if (digits_between(path, "/lol-perks/v1/pages/", "")) return page_body;
    if (path == "/lol-perks/v1/currentpage") return body && as_integer(*body).has_value();
    if (digits_between(path, "/lol-item-sets/v1/item-sets/", "/sets")) {
      if (!body || !body->is_object()) return false;
      auto sets = body->find("itemSets");
      return sets != body->end() && sets->is_array();
    }
    return false;
  }
  if (method == "PATCH") {
    if (path == "/lol-champ-select/v1/session/my-selection") return integers_only(body, {"spell1Id", "spell2Id"});
    if (digits_between(path, "/lol-champ-select/v1/session/actions/", "")) return integers_only(body, {"championId"});
  }
  // Reached by an unlisted PATCH path and by every method not named above. GET ends here too, so
  // reads have to be admitted before this list is asked.
  return false;
}

namespace {

constexpr league::LcuPolicy kAssistantWrites{cs_write_allowed};

CsCallError cs_error_of(const league::LcuCallError& error) {
  using K = league::LcuCallError::Kind;
  // `Failed` leaves the switch because its meaning depends on the network failure inside it; the
  // other kinds map one to one.
  switch (error.kind) {
    case K::NotAllowed: return CsCallError::not_allowed(error.path);
    case K::BadUrl: return CsCallError::unreachable(league::local_error_text(error.refused));
    case K::Status: return CsCallError::http(error.path, error.status);
    case K::Failed: break;
  }
  // A refused connection means nothing listens on the port, as when the client closed after its
  // port was read. Callers then get the same error as when the search finds no client.
  if (error.failure.kind == net::Error::Kind::Refused) return CsCallError::not_running();
  return CsCallError::unreachable(error.failure.text());
}

}  // namespace

std::expected<CsClient, CsCallError> CsClient::create(std::string_view base, std::string_view token,
                                                      const std::optional<std::string>& root_pem,
                                                      std::chrono::milliseconds timeout) {
  // The constructor is private, so outside code gets its first `CsClient` only from a link that
  // `lcu_link` accepted.
  auto link = league::lcu_link(base, token, timeout, root_pem);
  if (!link) return std::unexpected(CsCallError::unreachable(league::local_error_text(link.error())));
  return CsClient(std::move(*link));
}

// The coroutine reads `link_` through `this`, so the client object must stay alive until the task
// has finished.
runtime::Task<CsAnswer> CsClient::request(std::string method, std::string path, std::optional<Json> body) const {
  auto answer = co_await league::lcu_request(link_, kAssistantWrites, std::move(method), path, std::move(body));
  if (!answer) co_return std::unexpected(cs_error_of(answer.error()));
  if (!*answer) co_return std::optional<Json>{};
  // Invalid UTF-8 is replaced before parsing, so that a stray byte inside one string need not cost
  // the whole answer.
  auto value = json::parse(tvl::text::replace_invalid_utf8(**answer));
  co_return std::optional<Json>{value ? std::move(*value) : Json(nullptr)};
}

// `access` is taken by value, so its root and timeout last across the wait. The locator in it is a
// bare pointer and must outlive the search.
runtime::Task<std::expected<CsClient, CsCallError>> lcu_base_url(LeagueAccess access) {
  if (!access.locator) co_return std::unexpected(CsCallError::not_running());
  // The search reads the lockfiles: on the blocking pool.
  auto find = runtime::blocking([locator = access.locator] { return locator->find_client(); });
  auto endpoint = co_await std::move(find);
  if (!endpoint) co_return std::unexpected(CsCallError::not_running());
  // The root comes after the search, so a machine with no client running reports NotRunning even
  // if its root could not be loaded.
  auto root = league::local_root(access.root_pem);
  if (!root) co_return std::unexpected(CsCallError::unreachable(league::local_error_text(root.error())));
  co_return CsClient::create("https://127.0.0.1:" + std::to_string(endpoint->port), endpoint->token, *root, access.timeout);
}

// `client` is held by reference across the wait and must outlive the task; the strings and the
// body are owned by it.
runtime::Task<CsAnswer> lcu_request(const CsClient& client, std::string method, std::string path,
                                    std::optional<Json> body) {
  auto r = co_await client.request(std::move(method), std::move(path), std::move(body));
  co_return r;
}

runtime::Task<std::expected<std::optional<SessionSummary>, CsCallError>> read_session(const CsClient& client) {
  auto r = co_await client.request("GET", "/lol-champ-select/v1/session");
  if (!r) co_return std::unexpected(r.error());
  // A 404 and an answer that is not an object, such as the null of an empty body, both count as no
  // champion select rather than as an error.
  if (!*r || !(*r)->is_object()) co_return std::optional<SessionSummary>{};
  co_return std::optional<SessionSummary>{session_summary(**r)};
}

}  // namespace tvl::champ_select
