#pragma once
// What the program reads of the Live Client's documents besides the moments: whether the event
// list holds the game's end, the players' names and the champion each player plays.
#include <map>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tvl::league {

// Whether an event list answer holds an event named exactly "GameEnd".
bool game_ended(const json::Json& event_data);

// A player's name up to its first '#', Unicode white space trimmed.
std::string_view base_name(std::string_view name);

// The key a player is found by in a PlayerMap: the base name, lower-cased over all of Unicode.
// Both the map and every lookup use it, so "Ölmez" or "ДМИТРИЙ#RU1" finds its entry.
std::string player_key(std::string_view name);
// Player key -> champion.
using PlayerMap = std::map<std::string, std::string>;
// The player list answer's players by their riotIdGameName (else summonerName); players without
// a name or a champion are left out, and of two with one key the later is kept.
PlayerMap players_by_name(const json::Json& players);

}  // namespace tvl::league
