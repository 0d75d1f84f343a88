#pragma once
// The sync store: the replay job queue and what the sync remembers between runs, kept in
// sync.json in the data folder so queued and failed replays survive a restart.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "files/store_error.hpp"
#include "json/record.hpp"
#include "league/match_summary.hpp"

namespace tvl::sync {

namespace fs = std::filesystem;

inline constexpr std::int64_t kRankedSolo = 420;
inline constexpr std::int64_t kRankedFlex = 440;
inline bool ranked_queue(std::int64_t queue) { return queue == kRankedSolo || queue == kRankedFlex; }

using league::MatchSummary;

// Queue 420 or 440 with the matchmade game type (or none, for a game known by id alone).
bool is_ranked(const MatchSummary& m);
// A summary known by its id (and maybe its queue) alone.
MatchSummary bare_summary(std::int64_t game_id, std::int64_t queue_id);

// A [game id, queue id] pair, stored as a two-number array.
struct GamePair {
  std::int64_t game_id = 0;
  std::int64_t queue_id = 0;
  bool operator==(const GamePair&) const = default;
};

namespace state {
struct Waiting {
  bool operator==(const Waiting&) const = default;
};
struct Downloading {
  bool operator==(const Downloading&) const = default;
};
struct Local {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Local&) const = default;
};
struct Done {
  std::string match_url;
  bool operator==(const Done&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
struct Skipped {
  bool operator==(const Skipped&) const = default;
};
}  // namespace state

// The state of one replay job; variants in stored order.
using JobState = std::variant<state::Waiting, state::Downloading, state::Local, state::Done, state::Failed,
                              state::Skipped>;

// The stored "kind" text of a state.
std::string_view job_state_kind(const JobState& s);
// Done, failed and skipped never step again.
bool is_final(const JobState& s);
inline bool is_active(const JobState& s) { return !is_final(s); }

struct Job {
  MatchSummary game;
  JobState state = state::Waiting{};
  std::uint32_t tries = 0;
  std::int64_t created_at = 0;
  std::int64_t next_at = 0;
  bool notified = false;
  std::uint32_t revivals = 0;
  std::int64_t failed_at = 0;
  bool needs_account = false;
  std::int64_t asked_at = 0;
  std::string seen;

  bool operator==(const Job&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("game", &Job::game),
                      json::field("state", &Job::state),
                      json::field("tries", &Job::tries),
                      json::field("createdAt", &Job::created_at),
                      json::field("nextAt", &Job::next_at),
                      json::field_or_default("notified", &Job::notified),
                      json::field_or_default("revivals", &Job::revivals),
                      json::field_or_default("failedAt", &Job::failed_at),
                      json::field_or_default("needsAccount", &Job::needs_account),
                      json::field_or_default("askedAt", &Job::asked_at),
                      json::field_or_default("seen", &Job::seen)};
  }
};

struct SyncState {
  std::vector<Job> jobs;
  std::optional<GamePair> live_game;
  std::vector<std::int64_t> synced;
  std::vector<std::int64_t> downloads;
  std::uint64_t up_bps = 0;

  bool operator==(const SyncState&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("jobs", &SyncState::jobs),
                      json::field("live_game", &SyncState::live_game),
                      json::field_or_default("synced", &SyncState::synced),
                      json::field_or_default("downloads", &SyncState::downloads),
                      json::field_or_default("up_bps", &SyncState::up_bps)};
  }
};

using files::StoreError;
using files::store_error_display;

// The state in sync.json. A missing or empty file gives the empty state; an unreadable one is
// kept aside as sync.json.bad (with a warning) and gives the empty state too.
SyncState load_sync_state(const fs::path& path);
// Writes one state file of the sync through its save mutex; every save of sync/ goes through here.
std::expected<void, StoreError> save_state_file(const fs::path& path, const std::function<std::string()>& produce);
// Writes the state through sync.tmp beside it.
std::expected<void, StoreError> save_sync_state(const SyncState& state, const fs::path& path);
// The file's text and its compact form (same keys, order and values, no white space).
std::expected<std::string, StoreError> sync_state_text(const SyncState& state);
std::expected<std::string, StoreError> sync_state_compact(const SyncState& state);

}  // namespace tvl::sync

namespace tvl::json {

template <>
struct Codec<sync::GamePair> {
  static bool read(const Json& j, sync::GamePair& out, std::string& err, std::string_view path);
  static OrderedJson write(const sync::GamePair& v);
};

template <>
struct Codec<sync::JobState> {
  static bool read(const Json& j, sync::JobState& out, std::string& err, std::string_view path);
  static OrderedJson write(const sync::JobState& v);
};

}  // namespace tvl::json
