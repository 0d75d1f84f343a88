/*
 * Turns the answers of league::LcuClient into the types the sync code works with. Each request
 * awaits the client, replaces an LcuError with a ClientError, and passes the value on, reshaped
 * where the two sides differ. Requests without a method of their own on the client go through
 * get() with a path. An answer that is absent is kept apart from an error in most results, and the
 * methods below differ in what they make of it.
 */
#include "sync/lcu_host.hpp"

namespace tvl::sync {

// Keeps only what callers act on: whether the client is not running, and the text to show.
ClientError client_error(const league::LcuError& e) {
  return {e.kind == league::LcuError::Kind::NotRunning, league::lcu_error_text(e)};
}

namespace {

// Shared conversion for answers whose value type is the same on both sides. The void case needs
// its own branch, since there is no value to move out.
template <class T>
ClientResult<T> mapped(std::expected<T, league::LcuError> r) {
  if (!r) return std::unexpected(client_error(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

}  // namespace

// The path is taken by value, so the coroutine owns it while the request is under way.
runtime::Task<ClientResult<std::optional<json::Json>>> LcuSyncClient::get(std::string path) {
  auto r = co_await client_.request("GET", std::move(path));
  co_return mapped(std::move(r));
}

runtime::Task<ClientResult<std::string>> LcuSyncClient::gameflow_phase() {
  auto r = co_await client_.gameflow_phase();
  co_return mapped(std::move(r));
}

runtime::Task<ClientResult<std::vector<MatchSummary>>> LcuSyncClient::recent_matches(std::uint32_t count) {
  auto r = co_await client_.recent_matches(count);
  co_return mapped(std::move(r));
}

runtime::Task<std::optional<MatchSummary>> LcuSyncClient::match_by_id(std::int64_t game_id) {
  auto r = co_await client_.match_by_id(game_id);
  // The result has no place for an error, so a failed request and an unknown game both give none.
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}

runtime::Task<ClientResult<std::optional<ReplayMetadata>>> LcuSyncClient::replay_metadata(std::int64_t game_id) {
  auto r = co_await client_.replay_metadata(game_id);
  if (!r) co_return std::unexpected(client_error(r.error()));
  // Success with an empty value: the request worked, but there is no metadata. This must stay
  // distinct from the error above.
  if (!*r) co_return std::optional<ReplayMetadata>{};
  const auto& answer = **r;
  // Defaults for an answer that is not an object or lacks a field of the expected type; each field
  // is read independently, so one bad field does not lose the other.
  ReplayMetadata m{"unknown", 0};
  if (answer.is_object()) {
    if (auto s = answer.find("state"); s != answer.end() && s->is_string()) m.state = s->get<std::string>();
    if (auto p = answer.find("downloadProgress"); p != answer.end() && p->is_number()) m.download_progress = p->get<double>();
  }
  co_return std::optional<ReplayMetadata>(std::move(m));
}

runtime::Task<ClientResult<void>> LcuSyncClient::create_replay_metadata(const MatchSummary& game) {
  auto r = co_await client_.create_replay_metadata(game);
  co_return mapped(std::move(r));
}

runtime::Task<ClientResult<void>> LcuSyncClient::request_replay_download(std::int64_t game_id) {
  auto r = co_await client_.request_replay_download(game_id);
  co_return mapped(std::move(r));
}

runtime::Task<ClientResult<std::string>> LcuSyncClient::replays_folder() {
  constexpr const char* kPath = "/lol-replays/v1/rofls/path";
  auto r = co_await client_.replays_folder();
  if (!r) co_return std::unexpected(client_error(r.error()));
  // An absent folder becomes a 404 error, because callers expect a plain text on success. The path
  // here serves only to build that error.
  if (!*r) co_return std::unexpected(client_error(league::LcuError::http_status(kPath, 404)));
  co_return std::move(**r);
}

runtime::Task<ClientResult<std::optional<GamePair>>> LcuSyncClient::game_session() {
  auto r = co_await client_.game_session();
  if (!r) co_return std::unexpected(client_error(r.error()));
  if (!*r) co_return std::optional<GamePair>{};
  // Copies the session's two ids into the pair the loop works with, game id first.
  co_return std::optional<GamePair>(GamePair{(*r)->game_id, (*r)->queue_id});
}

runtime::Task<ClientResult<std::optional<std::string>>> LcuSyncClient::current_puuid() {
  auto r = co_await client_.current_puuid();
  if (!r) co_return std::unexpected(client_error(r.error()));
  co_return std::move(*r);
}

runtime::Task<ClientResult<std::optional<json::Json>>> LcuSyncClient::end_of_game_block() {
  auto r = co_await get("/lol-end-of-game/v1/eog-stats-block");
  co_return r;
}

runtime::Task<ClientResult<std::optional<json::Json>>> LcuSyncClient::game_version() {
  auto r = co_await get("/lol-patch/v1/game-version");
  co_return r;
}

runtime::Task<ClientResult<std::optional<json::Json>>> LcuSyncClient::id_token() {
  auto r = co_await get("/lol-rso-auth/v1/authorization/id-token");
  co_return r;
}

runtime::Task<ClientResult<std::vector<MatchSummary>>> LcuSyncClient::history_page(std::uint32_t begin,
                                                                                   std::uint32_t end) {
  // begin 0 and end 20 ask for "begIndex=0&endIndex=20".
  auto r = co_await get("/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=" +
                        std::to_string(begin) + "&endIndex=" + std::to_string(end));
  // get() has already converted the error, so it is passed on as it is.
  if (!r) co_return std::unexpected(r.error());
  // No answer body counts as an empty page, not as a failure.
  if (!*r) co_return std::vector<MatchSummary>{};
  co_return league::matches_from_history(**r);
}

}  // namespace tvl::sync
