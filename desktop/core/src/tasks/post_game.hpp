#pragma once
// The post-game recording task: every minute it finishes what the live-game recorder left after a
// game. It cuts the Live Client clips still owed, sends pending recording reports, repairs
// interrupted recordings, and for each recording that waits for the site's decoded moments
// decides between waiting, cutting the decoded moments and cutting the Live Client moments, then
// cuts, finishes the capture outcome, sends the hardware report and trims to the disk budget.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/records.hpp"
#include "clips/timing.hpp"
#include "json/json.hpp"
#include "recordings/index.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "state/app.hpp"
#include "state/settings.hpp"
#include "sync/store.hpp"
#include "tasks/folder_peers.hpp"
#include "tasks/hardware_report.hpp"
#include "tasks/recovery_watch.hpp"
#include "tasks/report_round.hpp"
#include "tasks/work_guard.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::tasks {

inline constexpr auto kPostGamePeriod = std::chrono::seconds(60);
// A game without a replay job is given this long for one to appear before its Live Client
// moments are cut.
inline constexpr std::int64_t kNoJobGraceMs = 900'000;

// What the sync queue says of a game's replay: the site will decode it, it has it, or neither.
enum class ReplayOutlook { Pending, OnSite, None };

struct JobOutlook {
  std::int64_t game_id = 0;
  ReplayOutlook base = ReplayOutlook::None;
  bool revive = false;  // a failed job the sync will bring back
  bool operator==(const JobOutlook&) const = default;
};
std::vector<JobOutlook> job_outlooks(const sync::SyncState& state);

struct Outlook {
  ReplayOutlook outlook = ReplayOutlook::None;
  bool wait = false;  // may wait for the decoded moments beyond the usual two hours
  bool operator==(const Outlook&) const = default;
};
// The first job of the game decides; without one, a recent game or one without live spans is
// still given its chance.
Outlook replay_outlook(const std::vector<JobOutlook>& jobs, std::int64_t game_id, bool live_spans,
                       std::int64_t since_end_ms);

// The match's start time in the home data ("playedAt" of the first match whose id ends with
// "_<game id>"), in Unix milliseconds.
std::optional<std::int64_t> match_started_ms(const std::optional<json::Json>& home, std::int64_t game_id);


// GET the match's decoded moments: none while the site has not finished them, an empty list when
// it has none for the match (404). A match id that is not "<2 to 5 letters or digits>_<digits>"
// is refused without a request.
runtime::Task<std::expected<std::optional<std::vector<api::ServerMoment>>, api::ApiError>> get_moments(
    api::Api& site, std::string match_id);

struct RenderResult {
  std::uint32_t clips = 0;
  std::uint32_t sent = 0;
  bool operator==(const RenderResult&) const = default;
};

// Blocking: cuts the recording's planned clips (stopping before the next clip once `in_game`
// says a game is in progress), storing the recording as the cut job does; answers its clip count
// and how many are uploaded. Footage listed outside the recordings folder is dropped first.
RenderResult render_clips_job(recordings::GameRecording recording, const std::filesystem::path& game_dir,
                              const std::filesystem::path& recordings_dir, const std::filesystem::path& clips_dir,
                              WorkGuard guard, const clips::Cutter& cutter, const std::function<bool()>& in_game);
// Blocking: the Live Client cut of one recording folder.
void cut_live_job(const FolderPeers& peers, const std::filesystem::path& game_dir, WorkGuard guard);

// What the pass reaches: the recordings folder with the status and the gates, the site (decoded
// moments, the report round), the disk budget, the home data (match start times and the games the
// site lists), the sync jobs (queued replays), the last clip error of the outcomes, the hardware
// report and the cutter.
struct PostGamePeers {
  FolderPeers folder;
  std::shared_ptr<api::Api> site;
  std::shared_ptr<const runtime::Locked<state::Settings>> settings;
  std::shared_ptr<const runtime::Locked<std::optional<json::Json>>> home;
  std::shared_ptr<state::SyncCell> sync;
  std::shared_ptr<const runtime::Locked<std::optional<std::string>>> last_clip_error;
  HardwareReportPeers report;
  clips::Cutter cutter;
};

// Kept between passes.
struct PostGameState {
  ReportRound report;
  RecoveryWatch recovery;
};

// One pass. Never fails: a failed job or request is logged and retried in a later pass.
runtime::Task<void> post_game_pass(PostGamePeers& peers, PostGameState& state);

// Every minute, the first pass a minute after start; never returns.
runtime::Task<void> post_game_recording(PostGamePeers peers);

}  // namespace tvl::tasks
