#pragma once
// The League client's game-flow phase: the one reader of the text it answers with.
#include <string_view>

namespace tvl::league {

enum class Phase {
  None,
  Lobby,
  Matchmaking,
  ReadyCheck,
  ChampSelect,
  GameStart,
  InProgress,
  Reconnect,
  WaitingForStats,
  PreEndOfGame,
  EndOfGame,
  WatchInProgress,
  Other,  // any other text, the empty one included
};

Phase phase_from(std::string_view text);

// The client's own text for a phase; empty for Other.
std::string_view phase_text(Phase phase);

// The player is in the match: playing it or reconnecting to it.
constexpr bool in_match(Phase p) { return p == Phase::InProgress || p == Phase::Reconnect; }

// The match is loading or running.
constexpr bool in_game(Phase p) { return p == Phase::GameStart || in_match(p); }

}  // namespace tvl::league
