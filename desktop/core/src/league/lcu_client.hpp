#pragma once
// The League client's local REST API: connecting through the client search, GET and the replay
// POSTs with basic authentication, and the typed queries the program needs. The token is sent
// only as the basic-auth password and never logged.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "league/lcu.hpp"
#include "league/lcu_request.hpp"
#include "league/locate.hpp"
#include "league/match_summary.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::league {

using runtime::Task;

inline constexpr std::chrono::milliseconds kLcuTimeout{10'000};

class LcuClient {
 public:
  // `base` must be on 127.0.0.1; `root_pem` is trusted in place of the built-in local root.
  static std::expected<LcuClient, LcuError> create(std::string_view base, std::string token,
                                                   const std::optional<std::string>& root_pem = std::nullopt,
                                                   std::chrono::milliseconds timeout = kLcuTimeout);

  const std::string& base() const { return link_.base; }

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
  explicit LcuClient(LcuLink link) : link_(std::move(link)) {}
  LcuLink link_;
};

// Searches for the client and builds an LcuClient on its port and token, trusting `root_pem`
// (the machine's local peer root), else the built-in root.
std::expected<LcuClient, LcuError> lcu_connect(Locator& locator,
                                               const std::optional<std::string>& root_pem = std::nullopt);

}  // namespace tvl::league
