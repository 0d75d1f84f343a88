#pragma once
// The League client's local REST API: connecting through the client search, GET and two replay
// POSTs with basic authentication, the typed queries the program needs, and the readers of
// their answers. The token is sent only as the basic-auth password and never logged.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/loopback.hpp"
#include "json/json.hpp"
#include "locate.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "sync/store.hpp"

namespace tvl::lcu {

using sync::MatchSummary;
using runtime::Task;

inline constexpr std::chrono::milliseconds kLcuTimeout{10'000};

struct LcuError {
  enum class Kind { NotRunning, Elevated, Starting, RiotClientOnly, Status, Transport, NotAllowed };
  Kind kind = Kind::Transport;
  std::string path;          // Status, NotAllowed
  std::uint16_t status = 0;  // Status
  std::string cause;         // Transport

  static LcuError of(Kind k) { return {k, {}, 0, {}}; }
  static LcuError http_status(std::string path, std::uint16_t status) { return {Kind::Status, std::move(path), status, {}}; }
  static LcuError transport(std::string cause) { return {Kind::Transport, {}, 0, std::move(cause)}; }
  static LcuError not_allowed(std::string path) { return {Kind::NotAllowed, std::move(path), 0, {}}; }
  bool operator==(const LcuError&) const = default;
};

std::string lcu_error_text(const LcuError& error);
// The error of the same name for a failed client search.
LcuError from_search(locate::SearchFailure failure);

// The two POSTs the program may send: a replay download and a replay metadata creation.
bool post_allowed(std::string_view path);
// A match is being found, accepted, picked or played.
bool phase_busy(std::string_view phase);
// "14.23" of "14.23.645.1234" (white space and double quotes around it allowed).
std::optional<std::string> patch_version(std::string_view version);
// "{platformId}-{gameId}.rofl".
std::string rofl_file_name(std::string_view platform_id, std::int64_t game_id);

// A platform id the client may report: a capital letter, then 1 to 9 capital letters or digits
// ("BR1", "EUW1", "KR"). It becomes part of file names, so nothing else is taken.
bool platform_id_valid(std::string_view platform_id);

// One match-history record; none when its ids are missing or not whole numbers, or its platform
// id is not valid.
std::optional<MatchSummary> match_summary_from(const json::Json& record);
// The readable records of the array at /games/games, in order.
std::vector<MatchSummary> matches_from_history(const json::Json& answer);
std::optional<MatchSummary> find_by_game(const std::vector<MatchSummary>& matches, std::int64_t game_id);

// The game of the client's gameflow session.
struct GameSession {
  std::int64_t game_id = 0;
  std::int64_t queue_id = -1;  // -1 when unknown
  bool operator==(const GameSession&) const = default;
};
std::optional<GameSession> game_session_from(const json::Json& answer);

// The match-history path for `count` games, clamped to 1..50.
std::string recent_matches_path(std::uint32_t count);

class LcuClient {
 public:
  // `base` must be on 127.0.0.1; `root_pem` replaces the local root (tests).
  static std::expected<LcuClient, LcuError> create(std::string_view base, std::string token,
                                                   const std::optional<std::string>& root_pem = std::nullopt,
                                                   std::chrono::milliseconds timeout = kLcuTimeout);

  const std::string& base() const { return base_; }

  // The one way to the client: GET, or POST to an allowed path. 404 is no value; a 2xx body
  // that is empty is null, one that is not JSON is no value.
  Task<std::expected<std::optional<json::Json>, LcuError>> request(std::string method, std::string path,
                                                                   std::optional<json::Json> body = std::nullopt) const;
  // `request` with the answer dropped.
  Task<std::expected<void, LcuError>> send(std::string method, std::string path,
                                           std::optional<json::Json> body = std::nullopt) const;

  // "None" when there is no value or it is not a text.
  Task<std::expected<std::string, LcuError>> gameflow_phase() const;
  Task<std::expected<std::optional<GameSession>, LcuError>> game_session() const;
  Task<std::expected<std::optional<std::string>, LcuError>> current_puuid() const;
  Task<std::expected<std::vector<MatchSummary>, LcuError>> recent_matches(std::uint32_t count) const;
  // The single-game record, accepted only when it is the game asked for.
  Task<std::expected<std::optional<MatchSummary>, LcuError>> match_by_id(std::int64_t game_id) const;
  Task<std::expected<std::optional<json::Json>, LcuError>> replay_metadata(std::int64_t game_id) const;
  // The folder where the client keeps downloaded replays; none when it does not say.
  Task<std::expected<std::optional<std::string>, LcuError>> replays_folder() const;
  Task<std::expected<void, LcuError>> create_replay_metadata(const MatchSummary& match) const;
  Task<std::expected<void, LcuError>> request_replay_download(std::int64_t game_id) const;

 private:
  LcuClient(std::string base, std::string authorization, std::shared_ptr<net::HttpClient> client)
      : base_(std::move(base)), authorization_(std::move(authorization)), client_(std::move(client)) {}
  std::string base_;
  std::string authorization_;  // "Basic " + base64("riot:" + token)
  std::shared_ptr<net::HttpClient> client_;
};

// The match among the newest 20, else the single-game record; every failure is none.
Task<std::optional<MatchSummary>> find_match(const LcuClient& client, std::int64_t game_id);

// Searches for the client and builds an LcuClient on its port and token.
std::expected<LcuClient, LcuError> lcu_connect(locate::Locator& locator = locate::locator(),
                                               const std::optional<std::string>& root_pem = std::nullopt);

}  // namespace tvl::lcu
