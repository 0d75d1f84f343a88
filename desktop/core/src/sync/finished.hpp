#pragma once
// The finished-games tracker (finished.json): the ranked game being played, the ended games the
// site has not acknowledged yet and the last 60 settled ones, so every ranked game is reported
// once it is over, and again until the site gives a final answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/store.hpp"

namespace tvl::sync {

inline constexpr std::size_t kSettledKept = 60;

struct WaitingGame {
  std::int64_t game_id = 0;
  std::string platform_id;  // empty for a game seen ending in the client
  std::int64_t since = 0;
  std::uint32_t tries = 0;
  std::int64_t next_at = 0;

  bool operator==(const WaitingGame&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("gameId", &WaitingGame::game_id),
                      json::field_or_default("platformId", &WaitingGame::platform_id),
                      json::field("since", &WaitingGame::since), json::field("tries", &WaitingGame::tries),
                      json::field("nextAt", &WaitingGame::next_at)};
  }
};

// One look at the game client.
struct Observation {
  std::optional<GamePair> session;  // the client's current game
  std::optional<std::string> phase;  // none when the client could not be asked
  bool game_running = false;         // matters only without a phase
};

struct ObserveResult {
  bool added = false;
  std::int64_t game_id = 0;
  bool operator==(const ObserveResult&) const = default;
};

struct Finished {
  std::optional<GamePair> playing;
  std::vector<WaitingGame> waiting;
  std::vector<std::int64_t> settled;

  bool operator==(const Finished&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("playing", &Finished::playing),
                      json::field_or_default("waiting", &Finished::waiting),
                      json::field_or_default("settled", &Finished::settled)};
  }

  ObserveResult observe(const Observation& look, std::int64_t now);
  bool add_waiting(std::int64_t game_id, std::string platform_id, std::int64_t since);
  std::vector<std::int64_t> add_from_history(const std::vector<MatchSummary>& records,
                                             const std::vector<std::int64_t>& known_ids, std::int64_t now_ms,
                                             std::int64_t now);
  void settle(std::int64_t game_id);
};

Finished load_finished(const std::filesystem::path& path);
std::expected<void, StoreError> save_finished(const Finished& tracker, const std::filesystem::path& path);

}  // namespace tvl::sync
