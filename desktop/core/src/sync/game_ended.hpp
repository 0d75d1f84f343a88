#pragma once
// The game-ended report: feeds what the client shows into the finished-games tracker, looks for
// recent ranked games the site does not list, asks the site about one waiting game and applies
// its answer, and saves finished.json when the tracker changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "api/records.hpp"
#include "sync/finished.hpp"
#include "sync/hosts.hpp"

namespace tvl::sync {

enum class GameEndedAnswer { Stored, Pending, Refused, SignedOut, Failed };
std::string_view game_ended_answer_name(GameEndedAnswer a);

// What the report needs of the application and the site.
class GameEndedHost {
 public:
  virtual ~GameEndedHost() = default;
  virtual bool signed_in() = 0;
  virtual bool game_process_running() = 0;
  // A copy of the site's home data, none while it is not loaded.
  virtual std::optional<json::Json> home_data() = 0;
  // The member's account platform, none while no account is loaded.
  virtual std::optional<std::string> account_platform() = 0;
  virtual runtime::Task<void> load_me() = 0;
  virtual runtime::Task<std::expected<api::GameEnded, api::ApiError>> game_ended(std::int64_t game_id,
                                                                               std::string platform_id) = 0;
  // What follows a stored game: the grades watch for the match id, the replay job ("the site
  // stored the game"), the home data reload and the change event.
  virtual runtime::Task<void> game_stored(std::int64_t game_id, std::string match_id) = 0;
};

// The game ids of the home data's "matches" (the number after the last "_" of each "id").
std::vector<std::int64_t> listed_match_ids(const json::Json& home);
// The same games, each with its "queueId" when that is an integer.
using ListedGame = std::pair<std::int64_t, std::optional<std::int64_t>>;
std::vector<ListedGame> listed_match_games(const json::Json& home);
// The wait after a pending or failed answer, by the entry's tries.
std::int64_t game_ended_backoff(std::uint32_t tries);

struct GameEndedCall {
  LoopClient* client = nullptr;        // none while the client does not answer
  std::optional<std::string> phase;    // none while the client does not answer
  std::filesystem::path finished_path;
  std::int64_t now = 0;
};

runtime::Task<void> report_game_ended(GameEndedHost& host, Finished& tracker, std::int64_t& last_history_check,
                                      GameEndedCall call);

}  // namespace tvl::sync
