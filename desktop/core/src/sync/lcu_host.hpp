/*
 * Declares the League client host in two forms: LcuSyncClient works over a connection someone else
 * owns, and ConnectedLcu carries its own. Both are used through LoopClient, so the sync loop does
 * not depend on how the connection is held.
 */
#pragma once
// The client host over the League client's REST API, for the desktop program and the probe.
#include "league/lcu_client.hpp"
#include "sync/hosts.hpp"

namespace tvl::sync {

ClientError client_error(const league::LcuError& e);

// Holds no state besides the reference, so each call goes straight to the connection.
class LcuSyncClient : public LoopClient {
 public:
  // The connection is borrowed, not copied: it must outlive this object and any request still
  // running on it.
  explicit LcuSyncClient(const league::LcuClient& client) : client_(client) {}

  runtime::Task<ClientResult<std::string>> gameflow_phase() override;
  runtime::Task<ClientResult<std::vector<MatchSummary>>> recent_matches(std::uint32_t count) override;
  runtime::Task<std::optional<MatchSummary>> match_by_id(std::int64_t game_id) override;
  runtime::Task<ClientResult<std::optional<ReplayMetadata>>> replay_metadata(std::int64_t game_id) override;
  runtime::Task<ClientResult<void>> create_replay_metadata(const MatchSummary& game) override;
  runtime::Task<ClientResult<void>> request_replay_download(std::int64_t game_id) override;
  runtime::Task<ClientResult<std::string>> replays_folder() override;
  runtime::Task<ClientResult<std::optional<GamePair>>> game_session() override;
  runtime::Task<ClientResult<std::optional<std::string>>> current_puuid() override;
  runtime::Task<ClientResult<std::optional<json::Json>>> end_of_game_block() override;
  runtime::Task<ClientResult<std::optional<json::Json>>> game_version() override;
  runtime::Task<ClientResult<std::optional<json::Json>>> id_token() override;
  runtime::Task<ClientResult<std::vector<MatchSummary>>> history_page(std::uint32_t begin, std::uint32_t end) override;

 private:
  runtime::Task<ClientResult<std::optional<json::Json>>> get(std::string path);
  const league::LcuClient& client_;
};

namespace detail {
// Exists as a base class so that the connection can be built before LcuSyncClient, which a plain
// member of ConnectedLcu could not be.
struct HeldLcu {
  league::LcuClient lcu;
};
}  // namespace detail

// The client host owning its connection: what a connect hands to the sync loop.
class ConnectedLcu final : private detail::HeldLcu, public LcuSyncClient {
 public:
  // Bases are built in the order the class lists them, so HeldLcu must stay first: the reference
  // given to LcuSyncClient then names a finished object, and the connection is destroyed after its
  // user.
  explicit ConnectedLcu(league::LcuClient c) : detail::HeldLcu{std::move(c)}, LcuSyncClient(detail::HeldLcu::lcu) {}
};

}  // namespace tvl::sync
