/*
 * Reads the Live Client's event and player lists leniently: an entry of an unexpected type is
 * skipped, so a malformed answer ends as false or an empty map.
 */
#include "league/live_documents.hpp"

#include "text/unicode.hpp"

namespace tvl::league {

namespace {

const std::string* text_member(const json::Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

bool game_ended(const json::Json& event_data) {
  if (!event_data.is_object()) return false;
  auto events = event_data.find("Events");
  if (events == event_data.end() || !events->is_array()) return false;
  for (const auto& e : *events) {
    if (!e.is_object()) continue;
    const auto* name = text_member(e, "EventName");
    if (name && *name == "GameEnd") return true;
  }
  return false;
}

// Without a '#', find gives npos and substr keeps the whole name. The view points into the
// caller's text and must not outlive it.
std::string_view base_name(std::string_view name) { return text::trim_unicode(name.substr(0, name.find('#'))); }

std::string player_key(std::string_view name) { return text::lower_unicode(base_name(name)); }

PlayerMap players_by_name(const json::Json& players) {
  PlayerMap out;
  if (!players.is_array()) return out;
  for (const auto& p : players) {
    if (!p.is_object()) continue;
    const auto* champion = text_member(p, "championName");
    const auto* player = text_member(p, "riotIdGameName");
    // The older field counts only when riotIdGameName is absent or not a string; an empty
    // riotIdGameName drops the player below.
    if (!player) player = text_member(p, "summonerName");
    if (!player || !champion || champion->empty()) continue;
    auto key = player_key(*player);
    if (key.empty()) continue;
    out.insert_or_assign(std::move(key), *champion);
  }
  return out;
}

}  // namespace tvl::league
