/*
 * Turns League client JSON answers into typed match and session records, and holds the text rules
 * for error messages, allowed POST paths, patch versions and file names. History answers run
 * through match_summary_from record by record, which refuses a record without usable ids. Nothing
 * here does I/O or keeps state; bad input comes back as an empty optional, an empty list or a
 * default.
 */
#include "league/lcu.hpp"

#include <limits>

#include "json/integer.hpp"
#include "league/phase.hpp"
#include "text/decimal.hpp"
#include "text/unicode.hpp"

namespace tvl::league {

namespace {

// The type check comes first, so a non-object gives null like a missing key. The pointer refers
// into j and is valid only while j lives unchanged.
const json::Json* member(const json::Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A malformed pointer or a path that does not fit the document throws inside the JSON library; the
// catch turns that into null, the same result as an absent value.
const json::Json* at_pointer(const json::Json& j, const char* pointer) {
  try {
    json::Json::json_pointer p(pointer);
    if (!j.contains(p)) return nullptr;
    return &j.at(p);
  } catch (const json::Json::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string lcu_error_text(const LcuError& e) {
  switch (e.kind) {
    case LcuError::Kind::NotRunning: return "League client not running";
    case LcuError::Kind::Elevated: return "League client runs as administrator";
    case LcuError::Kind::Starting: return "League client is starting";
    case LcuError::Kind::RiotClientOnly: return "only the Riot Client is open";
    case LcuError::Kind::Status: return "LCU " + e.path + " answered HTTP " + std::to_string(e.status);
    case LcuError::Kind::NotAllowed: return "POST " + e.path + " is not allowed";
    // Transport leaves the switch for the final return, the one text that carries the cause.
    case LcuError::Kind::Transport: break;
  }
  return "LCU transport error: " + e.cause;
}

LcuError from_search(SearchFailure failure) {
  switch (failure) {
    case SearchFailure::Elevated: return LcuError::of(LcuError::Kind::Elevated);
    case SearchFailure::Starting: return LcuError::of(LcuError::Kind::Starting);
    case SearchFailure::RiotClientOnly: return LcuError::of(LcuError::Kind::RiotClientOnly);
    case SearchFailure::NotRunning: break;
  }
  return LcuError::of(LcuError::Kind::NotRunning);
}

bool post_allowed(std::string_view path) {
  auto digits_between = [&](std::string_view prefix, std::string_view suffix) {
    // The strict size test demands at least one character between prefix and suffix and keeps the
    // two from sharing a slash. "/lol-replays/v1/rofls/download" has 30 characters against 22 + 9
    // = 31, so it stops here; without the test the substr length would wrap around.
    return path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) && path.ends_with(suffix) &&
           text::all_digits(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
  };
  return digits_between("/lol-replays/v1/rofls/", "/download") || digits_between("/lol-replays/v2/metadata/", "/create");
}

bool phase_busy(std::string_view phase) {
  const auto p = phase_from(phase);
  return in_game(p) || p == Phase::ReadyCheck || p == Phase::ChampSelect || p == Phase::Matchmaking;
}

std::optional<std::string> patch_version(std::string_view version) {
  // White space goes before the quotes, so quotes with blanks outside them are still reached.
  auto v = text::trim_unicode(version);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  auto dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = v.substr(0, dot);
  auto rest = v.substr(dot + 1);
  // With "14.23.645.1234" rest is "23.645.1234" and minor "23". For "14.23" find gives npos and
  // substr takes all of rest, so two parts are enough.
  auto minor = rest.substr(0, rest.find('.'));
  if (!text::all_digits(major) || !text::all_digits(minor)) return std::nullopt;
  return std::string(major) + "." + std::string(minor);
}

std::string rofl_file_name(std::string_view platform_id, std::int64_t game_id) {
  return std::string(platform_id) + "-" + std::to_string(game_id) + ".rofl";
}

bool platform_id_valid(std::string_view id) {
  // The length test runs first, so id[0] exists when it is read. "KR" passes with the minimum of
  // two; "br1" fails on its first letter.
  if (id.size() < 2 || id.size() > 10 || id[0] < 'A' || id[0] > 'Z') return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The two ids and the platform are required; the other fields fall back to 0 or empty text, so a
// record lacking only those is still returned.
std::optional<MatchSummary> match_summary_from(const json::Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto id = member(record, "gameId");
  auto queue = member(record, "queueId");
  auto platform = member(record, "platformId");
  if (!id || !queue || !platform || !platform->is_string()) return std::nullopt;
  auto game_id = json::as_i64(*id);
  auto queue_id = json::as_i64(*queue);
  if (!game_id || !queue_id) return std::nullopt;
  MatchSummary m;
  m.game_id = *game_id;
  m.queue_id = *queue_id;
  m.platform_id = platform->get<std::string>();
  // Checked before the summary can leave this function, because the platform id goes into file
  // names.
  if (!platform_id_valid(m.platform_id)) return std::nullopt;
  auto integer = [&](std::string_view key) {
    auto v = member(record, key);
    return v ? json::as_i64(*v).value_or(0) : 0;
  };
  auto text = [&](std::string_view key) {
    auto v = member(record, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  m.game_creation = integer("gameCreation");
  m.game_duration_s = integer("gameDuration");
  m.game_type = text("gameType");
  m.game_version = text("gameVersion");
  return m;
}

// An answer without the array gives an empty list, and one unreadable record is skipped without
// losing its neighbours.
std::vector<MatchSummary> matches_from_history(const json::Json& answer) {
  std::vector<MatchSummary> out;
  auto games = at_pointer(answer, "/games/games");
  if (!games || !games->is_array()) return out;
  for (const auto& g : *games)
    if (auto m = match_summary_from(g)) out.push_back(std::move(*m));
  return out;
}

// Returns a copy of the first hit, so the result does not depend on the list staying alive.
std::optional<MatchSummary> find_by_game(const std::vector<MatchSummary>& matches, std::int64_t game_id) {
  for (const auto& m : matches)
    if (m.game_id == game_id) return m;
  return std::nullopt;
}

std::optional<GameSession> game_session_from(const json::Json& answer) {
  auto id = at_pointer(answer, "/gameData/gameId");
  auto game_id = id ? json::as_i64(*id) : std::nullopt;
  // An id of 0 or below counts as no game, even when the rest of the session is present.
  if (!game_id || *game_id <= 0) return std::nullopt;
  auto queue = at_pointer(answer, "/gameData/queue/id");
  return GameSession{*game_id, queue ? json::as_i64(*queue).value_or(-1) : -1};
}

std::string recent_matches_path(std::uint32_t count) {
  // A count of 0 asks for 1 game and 200 asks for 50.
  count = std::clamp<std::uint32_t>(count, 1, 50);
  return "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=" + std::to_string(count);
}

}  // namespace tvl::league
