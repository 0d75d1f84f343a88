#pragma once
// The League client's local REST API: its error vocabulary, the rules of what may be sent, and
// the readers of its answers. The client itself is in lcu_client.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "league/locate.hpp"
#include "league/match_summary.hpp"

namespace tvl::league {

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
LcuError from_search(SearchFailure failure);

// The POSTs the program may send: a replay download and a replay metadata creation.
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

}  // namespace tvl::league
