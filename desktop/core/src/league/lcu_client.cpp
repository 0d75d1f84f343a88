/*
 * Sends typed queries to the League client and reduces their outcomes to LcuError or plain values.
 * Each query goes through LcuClient::request, which hands the call to lcu_request with the
 * replay-only policy and parses the body; the readers in lcu.cpp then pick out the fields.
 * lcu_connect is the usual start: it finds the running client, settles the root certificate and
 * builds the LcuClient.
 */
#include "league/lcu_client.hpp"

#include "league/local.hpp"
#include "league/phase.hpp"
#include "text/unicode.hpp"

namespace tvl::league {

namespace {

// The replay POSTs, and nothing else besides GET.
bool replay_post(std::string_view method, std::string_view path, const std::optional<json::Json>&) {
  // The body plays no part in the decision. The method is compared exactly, so "post" is refused.
  return method == "POST" && post_allowed(path);
}
constexpr LcuPolicy kReplayPosts{replay_post};

// Translates the shared request error into this client's own kinds. A failed send is classified
// first, so that a client that is not running gets its own kind instead of a transport text.
LcuError lcu_error_of(const LcuCallError& error) {
  switch (error.kind) {
    case LcuCallError::Kind::NotAllowed: return LcuError::not_allowed(error.path);
    case LcuCallError::Kind::BadUrl: return LcuError::transport(local_error_text(error.refused));
    case LcuCallError::Kind::Status: return LcuError::http_status(error.path, error.status);
    case LcuCallError::Kind::Failed: break;
  }
  auto local = local_error_from_http(error.failure, error.url);
  if (local.kind == LocalError::Kind::NotRunning) return LcuError::of(LcuError::Kind::NotRunning);
  // A timeout uses the general text for its kind; the remaining failures pass on their detail.
  if (local.kind == LocalError::Kind::Timeout) return LcuError::transport(local_error_text(local));
  return LcuError::transport(local.detail);
}

}  // namespace

// A refused base and a failure to build the HTTP client both come back as Transport errors, so a
// returned LcuClient has a complete link.
std::expected<LcuClient, LcuError> LcuClient::create(std::string_view base, std::string token,
                                                     const std::optional<std::string>& root_pem,
                                                     std::chrono::milliseconds timeout) {
  auto link = lcu_link(base, token, timeout, root_pem);
  if (!link) return std::unexpected(LcuError::transport(local_error_text(link.error())));
  return LcuClient(std::move(*link));
}

Task<std::expected<std::optional<json::Json>, LcuError>> LcuClient::request(std::string method, std::string path,
                                                                            std::optional<json::Json> body) const {
  // link_ goes in by reference, so this client must still exist when the request coroutine reads
  // it.
  auto answer = co_await lcu_request(link_, kReplayPosts, std::move(method), std::move(path), std::move(body));
  if (!answer) co_return std::unexpected(lcu_error_of(answer.error()));
  // The outer expected tells failure from answer, the inner optional tells a 404 from a body.
  if (!*answer) co_return std::optional<json::Json>{};
  // Invalid bytes are replaced before parsing, so the parser is given valid UTF-8.
  auto text = tvl::text::replace_invalid_utf8(**answer);
  // A blank body, as with a 204 answer, becomes JSON null, which callers can tell from the missing
  // value of a 404.
  if (tvl::text::trim_unicode(text).empty()) co_return std::optional<json::Json>{json::Json(nullptr)};
  auto value = json::parse(text);
  if (!value) co_return std::optional<json::Json>{};
  co_return std::optional<json::Json>{std::move(*value)};
}

// Only errors pass through. A 404 is no error in request, so it ends as success here.
Task<std::expected<void, LcuError>> LcuClient::send(std::string method, std::string path,
                                                    std::optional<json::Json> body) const {
  auto r = co_await request(std::move(method), std::move(path), std::move(body));
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, LcuError>{};
}

Task<std::expected<std::string, LcuError>> LcuClient::gameflow_phase() const {
  auto r = co_await request("GET", "/lol-gameflow/v1/gameflow-phase");
  if (!r) co_return std::unexpected(r.error());
  // The first test is for a value at all, the second for its JSON type; a 404, a null or an object
  // falls through to the None phase.
  if (*r && (*r)->is_string()) co_return (*r)->get<std::string>();
  co_return std::string(phase_text(Phase::None));
}

Task<std::expected<std::optional<GameSession>, LcuError>> LcuClient::game_session() const {
  auto r = co_await request("GET", "/lol-gameflow/v1/session");
  if (!r) co_return std::unexpected(r.error());
  if (!*r) co_return std::optional<GameSession>{};
  // No value here can also mean a session that names no game with a positive id.
  co_return game_session_from(**r);
}

Task<std::expected<std::optional<std::string>, LcuError>> LcuClient::current_puuid() const {
  auto r = co_await request("GET", "/lol-summoner/v1/current-summoner");
  if (!r) co_return std::unexpected(r.error());
  if (*r && (*r)->is_object()) {
    auto it = (*r)->find("puuid");
    if (it != (*r)->end() && it->is_string()) co_return std::optional<std::string>{it->get<std::string>()};
  }
  co_return std::optional<std::string>{};
}

// An empty list stands for a 404, an unreadable answer or no games; only a failed request is an
// error.
Task<std::expected<std::vector<MatchSummary>, LcuError>> LcuClient::recent_matches(std::uint32_t count) const {
  auto r = co_await request("GET", recent_matches_path(count));
  if (!r) co_return std::unexpected(r.error());
  if (!*r) co_return std::vector<MatchSummary>{};
  co_return matches_from_history(**r);
}

Task<std::expected<std::optional<MatchSummary>, LcuError>> LcuClient::match_by_id(std::int64_t game_id) const {
  auto r = co_await request("GET", "/lol-match-history/v1/games/" + std::to_string(game_id));
  if (!r) co_return std::unexpected(r.error());
  if (!*r) co_return std::optional<MatchSummary>{};
  auto m = match_summary_from(**r);
  // A record for another game is dropped, so callers need not compare the id themselves.
  if (!m || m->game_id != game_id) co_return std::optional<MatchSummary>{};
  co_return m;
}

// Hands on the raw JSON, where null means an empty body and no value means a 404 or a body that is
// not JSON.
Task<std::expected<std::optional<json::Json>, LcuError>> LcuClient::replay_metadata(std::int64_t game_id) const {
  auto r = co_await request("GET", "/lol-replays/v1/metadata/" + std::to_string(game_id));
  co_return r;
}

Task<std::expected<std::optional<std::string>, LcuError>> LcuClient::replays_folder() const {
  auto r = co_await request("GET", "/lol-replays/v1/rofls/path");
  if (!r) co_return std::unexpected(r.error());
  if (*r && (*r)->is_string()) co_return std::optional<std::string>{(*r)->get<std::string>()};
  co_return std::optional<std::string>{};
}

Task<std::expected<void, LcuError>> LcuClient::create_replay_metadata(const MatchSummary& match) const {
  // gameEnd is derived: the duration in seconds is scaled to milliseconds and added to the
  // creation time. Creation 1700000000000 with 1800 s gives 1700001800000. gameType is fixed and
  // does not come from the match.
  json::Json body = {{"gameId", match.game_id},
                     {"gameType", "MATCHED_GAME"},
                     {"queueId", match.queue_id},
                     {"gameEnd", match.game_creation + match.game_duration_s * 1000}};
  auto r = co_await send("POST", "/lol-replays/v2/metadata/" + std::to_string(match.game_id) + "/create", std::move(body));
  co_return r;
}

Task<std::expected<void, LcuError>> LcuClient::request_replay_download(std::int64_t game_id) const {
  json::Json body = {{"componentType", "replay-button_match-history"}};
  // The path must keep the shape post_allowed checks, or request refuses it with NotAllowed before
  // sending.
  auto r = co_await send("POST", "/lol-replays/v1/rofls/" + std::to_string(game_id) + "/download", std::move(body));
  co_return r;
}

// The search comes first, so an absent client is reported as such before any trouble with the
// root. The timeout is the default of create.
std::expected<LcuClient, LcuError> lcu_connect(Locator& locator, const std::optional<std::string>& root_pem) {
  auto endpoint = locator.find_client();
  if (!endpoint) return std::unexpected(from_search(endpoint.error()));
  auto root = local_root(root_pem);
  if (!root) return std::unexpected(LcuError::transport(local_error_text(root.error())));
  return LcuClient::create("https://127.0.0.1:" + std::to_string(endpoint->port), std::move(endpoint->token), *root);
}

}  // namespace tvl::league
