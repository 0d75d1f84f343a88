#pragma once
// The live session: one steady answer to whether the member is in a match, since when, in which
// queue and with which champion, from intermittent answers of the game and the League client.
// A pure step over a small state; the live-game task owns the state and publishes the result.
#include <cstdint>
#include <optional>
#include <string>

namespace tvl::league {

struct LiveGame {
  std::optional<std::int64_t> queue_id;  // only once a positive queue id was seen
  std::string champion;                  // may be empty
  std::int64_t started_at = 0;           // Unix seconds, by the game's clock
  bool operator==(const LiveGame&) const = default;
};

// Idle (no game), or in a game.
struct LiveSession {
  std::optional<LiveGame> game;
  bool idle() const { return !game; }
  bool operator==(const LiveSession&) const = default;
};

struct LiveTracker {
  LiveSession session;
  std::uint32_t misses = 0;  // consecutive polls without a game time (or with an empty phase)
  bool ended = false;        // the match was seen to end; cleared by a phase other than InProgress
};

struct LiveObservation {
  std::optional<double> game_time;       // seconds, from the game's statistics
  std::optional<std::int64_t> queue_id;  // of the client's gameflow session
  std::string phase;                     // the client's gameflow phase, empty when unknown
  std::int64_t now = 0;                  // Unix seconds
  std::optional<std::string> champion;   // the active player's champion
  bool ended = false;                    // the game's events hold GameEnd
};

// Consecutive misses a running session survives.
inline constexpr std::uint32_t kMissesTolerated = 3;

LiveSession live_session_step(LiveTracker& tracker, const LiveObservation& observation);

}  // namespace tvl::league
