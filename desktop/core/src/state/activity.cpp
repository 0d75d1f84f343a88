/*
 * Turns copied facts about the client, the processes and the recording into a free, loading or
 * in-match answer, with the caller's ActivityGate carrying the memory from one decision to the
 * next.
 */
#include "state/activity.hpp"

#include "league/phase.hpp"
#include "text/ascii.hpp"

namespace tvl::state {

std::string_view game_activity_name(GameActivity a) {
  switch (a) {
    case GameActivity::Free: return "free";
    case GameActivity::Loading: return "loading screen";
    case GameActivity::InMatch: return "in a match";
  }
  return "free";
}

bool in_game_phase(std::string_view client) { return league::in_match(league::phase_from(client)); }

bool strong_pc(std::uint32_t cpu_threads, double ram_gib) { return cpu_threads >= 5 && ram_gib >= 8.0; }

GameActivity decide_activity(ActivityGate& gate, const ActivityInputs& in) {
  // Returns before the gate is touched, so an update neither starts nor ends a game's grace.
  if (in.update_installing) return GameActivity::InMatch;
  bool game = in.game_process || in_game_phase(in.client) || in.recording;
  if (!game) {
    // Forgetting the game here gives the next one a fresh grace.
    gate = {};
    return GameActivity::Free;
  }
  if (!gate.first_seen) gate.first_seen = in.now;
  std::int64_t first = *gate.first_seen;
  // A Live Client answer older than first_seen belongs to an earlier game: with first 1000, 900 is
  // ignored. The grace includes its last second, so 240 is still loading and 241 is a match.
  bool match = league::phase_from(in.client) == league::Phase::Reconnect ||
               (in.live_seen_at > 0 && in.live_seen_at >= first) ||
               in.now - first > kLoadingGraceS || !in.strong_pc;
  // Latched, so a passing sign such as Reconnect keeps the answer a match until the game ends.
  if (match) gate.closed = true;
  return gate.closed ? GameActivity::InMatch : GameActivity::Loading;
}

bool in_game_now(bool update_installing, bool game_process, std::string_view client, bool recording) {
  return update_installing || game_process || in_game_phase(client) || recording;
}

bool is_game_process_name(std::string_view name) {
  if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  return text::ascii_iequals(name, kGameProcess);
}

}  // namespace tvl::state
