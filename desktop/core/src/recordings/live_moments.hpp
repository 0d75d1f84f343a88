#pragma once
// Live Client polls turned into what the recording store keeps of a game: when tracking starts
// and stops, the clock anchors, the member's moments and, at the end, the spans. The live-game
// task owns the state and does the I/O; everything here works on the values it hands over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "league/live_documents.hpp"
#include "recordings/spans.hpp"

namespace tvl::recordings {


struct TrackedGame {
  std::vector<Anchor> anchors;  // in the order taken, at most kMaxAnchors
  std::string player_name;      // the active player's name; empty until one arrives
  std::vector<LiveMoment> moments;
  std::int64_t offset_ms = 0;  // latest wall-clock ms minus game ms
  bool synced = false;
  std::uint64_t game_id = 0;
  std::uint64_t queue_id = 0;
  std::uint32_t missed = 0;  // consecutive polls without a game time
  bool clock_seen = false;
};

struct LiveTrack {
  std::optional<std::uint64_t> last_ended;
  // The last game whose end the game itself announced ("GameEnd"): it is over and not tracked
  // again while the client stays in it, however long the end screen answers with its game time.
  std::optional<std::uint64_t> over;
  std::optional<TrackedGame> game;
};

struct LiveSession {
  std::uint64_t game_id = 0;
  std::uint64_t queue_id = 0;
};

// One poll as the live-game task hands it over.
struct LivePoll {
  std::optional<LiveSession> session;
  std::optional<double> game_time;  // seconds; none when the game statistics did not answer
  std::string phase;                // gameflow phase; empty when the client did not answer
  std::optional<std::string> player_name;
  std::optional<json::Json> events;  // the parsed event list
  std::int64_t wall_ms = 0;          // when `game_time` was read
  bool recording = false;            // the member's setting
  bool replays = false;              // watched games are recorded too
  bool process_running = false;      // looked at only without a game time
};

struct FinishedGame {
  std::vector<Anchor> anchors;
  std::vector<LiveMoment> moments;
  std::vector<Span> spans;
  std::int64_t offset_ms = 0;
  bool synced = false;
  std::uint64_t game_id = 0;
  std::uint64_t queue_id = 0;
};

struct TrackStarted {
  std::uint64_t game_id = 0;
};
// Nothing, a game started (with its id), or a game finished.
using TrackStep = std::variant<std::monostate, TrackStarted, FinishedGame>;

inline constexpr std::size_t kMaxAnchors = 4000;
// Distinct unknown event names kept (and warned about) per process run.
inline constexpr std::size_t kMaxUnhandledNames = 256;

TrackStep observe_live_poll(LiveTrack& track, const LivePoll& poll);
TrackStep finish_tracked_game(LiveTrack& track);

std::vector<LiveMoment> read_live_moments(const json::Json& events, std::string_view player_name);

// Same length and bytes of the base names, ASCII letters compared without case; an empty active
// name matches none.
bool same_player(std::string_view player, std::string_view active_base);
bool unhandled_event_name(std::string_view name);

// Each moment with the champions of the players it names.
std::vector<MomentRec> tag_moments(const std::vector<LiveMoment>& moments, const league::PlayerMap& players);

// Saved anchors before the first live one, then every live anchor.
std::vector<Anchor> splice_anchors(const std::vector<Anchor>& saved, const std::vector<Anchor>& live);

using Pair = std::pair<std::int64_t, std::int64_t>;
// Both lists joined, sorted, repeats next to each other dropped.
std::vector<Pair> concat_pairs(const std::vector<Pair>& a, const std::vector<Pair>& b);
std::vector<Pair> hole_pairs(const std::vector<Hole>& holes);
std::vector<Hole> pair_holes(const std::vector<Pair>& pairs);

}  // namespace tvl::recordings
