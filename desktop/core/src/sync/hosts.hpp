#pragma once
// The two sides the replay pipeline talks to: the client host (the League client) and the site
// host (where the file goes). The desktop program gives its League client and the site API; the
// console probe gives a recording client and a local folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/claims.hpp"
#include "api/error.hpp"
#include "runtime/runtime.hpp"
#include "sync/store.hpp"

namespace tvl::sync {

// Seconds a step that needs the member signed in to the site waits before it tries again.
inline constexpr std::int64_t kSignedOutWait = 120;

// A failed League client request: whether nothing answers on the client's port, and the
// request error's display text.
struct ClientError {
  bool not_running = false;
  std::string text;
  bool operator==(const ClientError&) const = default;
};
template <class T>
using ClientResult = std::expected<T, ClientError>;

// How busy the machine is with a game: 0 "free", 1 "loading screen", 2 "in a match".
enum class SyncGate { Free = 0, LoadingScreen = 1, InMatch = 2 };
std::string_view sync_gate_label(SyncGate g);

// What the client knows of a game's replay.
struct ReplayMetadata {
  std::string state;  // "unknown" when the answer had no text
  double download_progress = 0;
};

class SyncClient {
 public:
  virtual ~SyncClient() = default;
  virtual runtime::Task<ClientResult<std::string>> gameflow_phase() = 0;
  virtual runtime::Task<ClientResult<std::vector<MatchSummary>>> recent_matches(std::uint32_t count) = 0;
  virtual runtime::Task<std::optional<MatchSummary>> match_by_id(std::int64_t game_id) = 0;
  // None: the client does not know the replay.
  virtual runtime::Task<ClientResult<std::optional<ReplayMetadata>>> replay_metadata(std::int64_t game_id) = 0;
  virtual runtime::Task<ClientResult<void>> create_replay_metadata(const MatchSummary& game) = 0;
  virtual runtime::Task<ClientResult<void>> request_replay_download(std::int64_t game_id) = 0;
  virtual runtime::Task<ClientResult<std::string>> replays_folder() = 0;
  // Whether an account is signed in to the client; a host that cannot tell answers yes.
  virtual runtime::Task<bool> account_ready() { co_return true; }
};

class SyncSite {
 public:
  virtual ~SyncSite() = default;
  virtual runtime::Task<std::expected<api::Ticket, api::ApiError>> claim(const api::ReplayUpload& upload) = 0;
  // Dropping the call while it runs cancels the transfer.
  virtual runtime::Task<std::expected<void, api::ApiError>> upload(std::string url, std::filesystem::path file,
                                                                  std::optional<std::uint64_t> pace_bps) = 0;
  virtual runtime::Task<std::expected<std::string, api::ApiError>> finish(std::string platform_id,
                                                                         std::int64_t game_id) = 0;
};

// What the sync loop asks the League client beyond the replay pipeline's requests.
class LoopClient : public SyncClient {
 public:
  // The current game (id, queue id; queue -1 when unknown), none when there is no game.
  virtual runtime::Task<ClientResult<std::optional<GamePair>>> game_session() = 0;
  // The puuid of the account signed in to the client, none when nobody is.
  virtual runtime::Task<ClientResult<std::optional<std::string>>> current_puuid() = 0;
  // The raw answers of the end-of-game block, the current game version and the identity token
  // (none: no answer).
  virtual runtime::Task<ClientResult<std::optional<json::Json>>> end_of_game_block() = 0;
  virtual runtime::Task<ClientResult<std::optional<json::Json>>> game_version() = 0;
  virtual runtime::Task<ClientResult<std::optional<json::Json>>> id_token() = 0;
  // Match-history records begin..end, newest first.
  virtual runtime::Task<ClientResult<std::vector<MatchSummary>>> history_page(std::uint32_t begin,
                                                                              std::uint32_t end) = 0;
  runtime::Task<bool> account_ready() override;
};

// The game's record: among the newest 20 matches, else asked by id; client errors give none.
runtime::Task<std::optional<MatchSummary>> find_match(SyncClient& client, std::int64_t game_id);

// `folder`/`name` when the name is a plain file name that stays inside the folder.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& folder, std::string_view name);

}  // namespace tvl::sync
