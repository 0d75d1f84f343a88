/*
 * Turns the client's phase text into a Phase and back through one table, so the two directions
 * cannot disagree. Both scan it from the top; text matches exactly, case included.
 */
#include "league/phase.hpp"

#include <array>
#include <utility>

namespace tvl::league {

namespace {

constexpr std::array kPhases{
    std::pair{Phase::None, std::string_view("None")},
    std::pair{Phase::Lobby, std::string_view("Lobby")},
    std::pair{Phase::Matchmaking, std::string_view("Matchmaking")},
    std::pair{Phase::ReadyCheck, std::string_view("ReadyCheck")},
    std::pair{Phase::ChampSelect, std::string_view("ChampSelect")},
    std::pair{Phase::GameStart, std::string_view("GameStart")},
    std::pair{Phase::InProgress, std::string_view("InProgress")},
    std::pair{Phase::Reconnect, std::string_view("Reconnect")},
    std::pair{Phase::WaitingForStats, std::string_view("WaitingForStats")},
    std::pair{Phase::PreEndOfGame, std::string_view("PreEndOfGame")},
    std::pair{Phase::EndOfGame, std::string_view("EndOfGame")},
    std::pair{Phase::WatchInProgress, std::string_view("WatchInProgress")},
};

}  // namespace

Phase phase_from(std::string_view text) {
  for (const auto& [phase, name] : kPhases)
    if (name == text) return phase;
  // A text with no row, such as "lobby" in lower case, is an ordinary answer here, not an error.
  return Phase::Other;
}

std::string_view phase_text(Phase phase) {
  for (const auto& [p, name] : kPhases)
    if (p == phase) return name;
  // Other has no row, so a text read as Other cannot be recovered from its Phase.
  return {};
}

}  // namespace tvl::league
