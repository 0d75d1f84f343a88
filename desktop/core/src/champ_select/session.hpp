#pragma once
// What the assistant keeps of the League client's champion-select session, read tolerantly key
// by key from the parsed document: a missing key or another type gives the default, never a
// failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace tvl::champ_select {

// Tolerant readers of the client's documents. An integer is a whole JSON number within the signed
// 64-bit range (no fraction, no exponent); a flag is only JSON true; a text is only a JSON string.
std::optional<std::int64_t> as_integer(const json::Json& value);
std::optional<std::int64_t> int_at(const json::Json& object, std::string_view key);
// `int_at`, an absent value reading as 0 (champion and spell numbers).
std::int64_t number_at(const json::Json& object, std::string_view key);
bool flag_at(const json::Json& object, std::string_view key);
std::string text_at(const json::Json& object, std::string_view key);

struct LocalCell {
  std::string role;  // "TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY" or empty
  std::int64_t champion = 0;
  std::int64_t spell1 = 0;
  std::int64_t spell2 = 0;
  bool locked = false;
  bool operator==(const LocalCell&) const = default;
};

struct OpenAction {
  std::string kind;  // "pick" or "ban"
  std::int64_t id = 0;
  bool operator==(const OpenAction&) const = default;
};

struct SessionSummary {
  LocalCell me;
  std::vector<std::int64_t> mine;
  std::vector<std::int64_t> theirs;
  std::vector<std::int64_t> enemies;     // one per enemy cell, 0 when it shows no champion
  std::vector<std::string> enemyRoles;   // one per enemy cell
  std::optional<OpenAction> open;
  bool custom = false;
  bool operator==(const SessionSummary&) const = default;
};

SessionSummary session_summary(const json::Json& session);
std::optional<OpenAction> open_action(const json::Json& session);
// One of the five position names, or empty.
std::string parse_position(std::string_view text);
// (id, alias) of one entry of the champion summary array.
std::optional<std::pair<std::int64_t, std::string>> champion_alias(const json::Json& entry);

// 1 to 32 ASCII letters and digits: the only aliases that go into the site's query strings.
bool valid_alias(std::string_view alias);

}  // namespace tvl::champ_select
