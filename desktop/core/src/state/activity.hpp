#pragma once
// The gates background work consults before heavy, network or game-disturbing work: whether a
// game runs, the sync loop's three-way answer with its loading-screen grace, and the upload gate.
// Pure decisions over values the callers copy out of the app state.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>


namespace tvl::state {

// The game's own process, as the process snapshot names it (ASCII case ignored).
inline constexpr std::string_view kGameProcess = "league of legends.exe";

// The sync loop's answer: no game, a game's first seconds on a strong PC, or a match.
enum class GameActivity { Free = 0, Loading = 1, InMatch = 2 };
std::string_view game_activity_name(GameActivity a);  // "free", "loading screen", "in a match"

// Remembers when the current game was first seen and whether it was already answered a match.
// Changed by each `decide_activity` call, under the app state's lock.
struct ActivityGate {
  std::optional<std::int64_t> first_seen;  // Unix seconds the current game was first seen; none: no game
  bool closed = false;                     // the game was already answered a match, so it is one to its end
  bool operator==(const ActivityGate&) const = default;
};

// A game keeps counting as loading for at most this long after it was first seen.
inline constexpr std::int64_t kLoadingGraceS = 240;

// The client phases during which a game runs.
bool in_game_phase(std::string_view client);

// Enough threads and memory that the loading screen can carry a little network work.
bool strong_pc(std::uint32_t cpu_threads, double ram_gib);

struct ActivityInputs {
  bool update_installing = false;
  std::string_view client;
  bool recording = false;        // the live-game task holds a recording
  std::int64_t live_seen_at = 0;  // Unix seconds; 0 before the Live Client answered
  bool strong_pc = false;
  bool game_process = false;
  std::int64_t now = 0;  // Unix seconds
};

// One decision of the gate; updates it as it goes.
GameActivity decide_activity(ActivityGate& gate, const ActivityInputs& in);

// A game is in progress: an update installing, the game's process, an in-game phase or a held
// recording.
bool in_game_now(bool update_installing, bool game_process, std::string_view client, bool recording);

// Clip and recording uploads run only with automatic clips on, outside a game, signed in.
inline bool uploads_allowed_now(bool auto_clips, bool in_game, bool token_stored) {
  return auto_clips && !in_game && token_stored;
}

// The gates as a background task holds them: each asks the live state afresh at every call.
struct Gates {
  std::function<bool()> in_game;            // a game is in progress (`in_game_now`)
  std::function<bool()> game_process;       // the game's own process runs
  std::function<bool()> installing_update;  // the updater hands over to the update applier
  std::function<bool()> uploads_allowed;    // automatic clips on, outside a game, signed in
};

// Whether an executable name (cut at its first NUL) is the game's.
bool is_game_process_name(std::string_view name);

}  // namespace tvl::state
