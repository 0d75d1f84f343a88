/*
 * Turns the footage of finished games into clips, in a pass that repeats and whose later steps
 * need a quieter machine than its earlier ones. For a recording that waits on the site, the sync
 * jobs become outlooks, the outlook and any fetched moments become a decision, and the decision
 * picks the spans the cut job works from. Cutting and trimming run on the blocking pool, and what
 * they throw is logged here, so one bad recording does not stop the others. The sync lock is only
 * tried, and is released before anything is awaited.
 */
#include "tasks/post_game.hpp"

#include <algorithm>
#include <mutex>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "shell/shell.hpp"
#include "tasks/hardware_report.hpp"
#include "tasks/interrupted_recordings.hpp"
#include "tasks/live_cut.hpp"
#include "tasks/queue_replays.hpp"
#include "tasks/recording_outcome.hpp"
#include "capture/outcome.hpp"
#include "clips/cutting.hpp"
#include "clips/plans.hpp"
#include "clips/upload.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/budget.hpp"
#include "recordings/catalogue.hpp"
#include "recordings/footage.hpp"
#include "recordings/game_clock.hpp"
#include "recordings/site_moments.hpp"
#include "recordings/store.hpp"
#include "runtime/periodic.hpp"
#include "sync/game_ended.hpp"
#include "sync/queue.hpp"
#include "text/decimal.hpp"

namespace tvl::tasks {

using state::Settings;
using state::Status;

namespace fs = std::filesystem;

namespace {

bool pg_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Splits at the first underscore, which must stand at index 2 to 5: "EUW1_123" has it at 4 and
// passes, "E_123" has it at 1 and is refused. A second underscore falls into the game part, where
// only digits are accepted.
bool pg_moments_match_id(std::string_view id) {
  auto bar = id.find('_');
  if (bar == std::string_view::npos || bar < 2 || bar > 5) return false;
  auto platform = id.substr(0, bar), game = id.substr(bar + 1);
  return std::all_of(platform.begin(), platform.end(), pg_ascii_alnum) && text::all_digits(game);
}

// Stores the finished outcome of the game when it had an ended one; under the outcome lock.
void pg_finish_outcome(const FolderPeers& peers, std::int64_t game_id, const RenderResult& done,
                       const std::optional<std::string>& why, const std::optional<std::string>& upload_error) {
  // Filled inside the edit and read after it, so the log line tells exactly the outcome that was
  // recorded.
  std::optional<capture::CaptureOutcome> finished;
  auto saved = capture::edit_outcomes(peers.data_dir / capture::kOutcomeFile, [&](capture::Outbox& outbox) {
    finished = capture::finish_outcome(outbox, game_id, done.clips, done.sent, why, upload_error);
    if (finished) capture::record_outcome(outbox, game_id, peers.clock->unix_millis(), *finished);
  });
  // A game with no ended outcome stops here without a word, even when the edit itself failed.
  if (!finished) return;
  if (!saved) {
    log::warn(log::kAppTarget, "recording outcome not saved", {{"error", files::store_error_display(saved.error())}});
    return;
  }
  log_recording_outcome(*finished);
}

}  // namespace

// Answers one entry per job, in the order of the jobs, because replay_outlook takes the first that
// matches. A job state not named below keeps the outlook None with no revival.
std::vector<JobOutlook> job_outlooks(const sync::SyncState& state) {
  std::vector<JobOutlook> out;
  for (const auto& job : state.jobs) {
    JobOutlook o{job.game.game_id, ReplayOutlook::None, false};
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, sync::state::Waiting> || std::is_same_v<S, sync::state::Downloading> ||
                        std::is_same_v<S, sync::state::Local>) {
            o.base = ReplayOutlook::Pending;
          } else if constexpr (std::is_same_v<S, sync::state::Done>) {
            o.base = ReplayOutlook::OnSite;
          } else if constexpr (std::is_same_v<S, sync::state::Failed>) {
            auto c = sync::failure_class(s.reason);
            // A failure of class Never stays failed. A Limited one counts as coming back while its
            // revivals are at most 3, so the fourth revival ends it; other classes have no such
            // limit.
            o.revive = c != sync::FailureClass::Never && !(c == sync::FailureClass::Limited && job.revivals > 3);
          }
        },
        job.state);
    out.push_back(o);
  }
  return out;
}

// Works out whether to go on waiting by weighing the job's state against what could be cut
// already. Live spans make giving up cheap, so both the revival and the longer wait are reserved
// for recordings without them.
Outlook replay_outlook(const std::vector<JobOutlook>& jobs, std::int64_t game_id, bool live_spans,
                       std::int64_t since_end_ms) {
  auto job = std::find_if(jobs.begin(), jobs.end(), [&](const JobOutlook& j) { return j.game_id == game_id; });
  // With live spans, a game that ended 600,000 ms ago is still Pending and one at exactly 900,000
  // ms is None. Without live spans it stays Pending at any age, but wait is false, so the usual
  // limit still applies.
  if (job == jobs.end())
    return {since_end_ms < kNoJobGraceMs || !live_spans ? ReplayOutlook::Pending : ReplayOutlook::None, false};
  auto outlook = job->base;
  // A failed job that will be revived is worth waiting for only when there are no live spans to
  // cut instead.
  if (outlook == ReplayOutlook::None && job->revive && !live_spans) outlook = ReplayOutlook::Pending;
  return {outlook, outlook == ReplayOutlook::Pending && !live_spans};
}

std::optional<std::int64_t> match_started_ms(const std::optional<json::Json>& home, std::int64_t game_id) {
  if (!home || !home->is_object()) return std::nullopt;
  auto matches = home->find("matches");
  if (matches == home->end() || !matches->is_array()) return std::nullopt;
  // The underscore is part of the suffix, so game 123 does not match an id that ends in "_9123".
  const auto suffix = "_" + std::to_string(game_id);
  for (const auto& m : *matches) {
    if (!m.is_object()) continue;
    auto id = m.find("id");
    if (id == m.end() || !id->is_string() || !id->get_ref<const std::string&>().ends_with(suffix)) continue;
    auto played = m.find("playedAt");
    // The first match with the right id settles it: without a text "playedAt" the answer is none,
    // and later entries are not looked at.
    if (played == m.end() || !played->is_string()) return std::nullopt;
    return recordings::parse_timestamp_ms(played->get_ref<const std::string&>());
  }
  return std::nullopt;
}

runtime::Task<std::expected<std::optional<std::vector<api::ServerMoment>>, api::ApiError>> get_moments(
    api::Api& site, std::string match_id) {
  if (!pg_moments_match_id(match_id)) co_return std::unexpected(api::ApiError::unexpected());
  co_return co_await site.fetch_moments(std::move(match_id));
}

// The guard is taken by value and otherwise unused: holding it as a parameter keeps the program
// marked busy until the job returns.
RenderResult render_clips_job(recordings::GameRecording recording, const fs::path& game_dir,
                              const fs::path& recordings_dir, const fs::path& clips_dir,
                              [[maybe_unused]] WorkGuard guard, const clips::Cutter& cutter,
                              const std::function<bool()>& in_game) {
  (void)recordings::drop_foreign_segments(game_dir, recordings_dir);
  // The call above works on the game's folder, while this copy was read earlier and may still list
  // the same foreign footage, so it gets its own filter before the cut.
  std::erase_if(recording.segments,
                [&](const recordings::Segment& s) { return !recordings::path_inside(s.path, recordings_dir); });
  auto errors = clips::cut_recording_clips(recording, game_dir, clips_dir, cutter, in_game);
  for (const auto& error : errors) log::warn(log::kAppTarget, "clip render failed", {{"error", error}});
  RenderResult done;
  // Counts all clips the recording lists after the cut, not just those made in this run; clips
  // that failed have only been logged.
  done.clips = static_cast<std::uint32_t>(recording.clips.size());
  done.sent = static_cast<std::uint32_t>(
      std::count_if(recording.clips.begin(), recording.clips.end(), [](const recordings::Clip& c) { return c.uploaded; }));
  return done;
}

void cut_live_job(const FolderPeers& peers, const fs::path& game_dir, [[maybe_unused]] WorkGuard guard) {
  (void)recordings::drop_foreign_segments(game_dir, peers.recordings_dir());
  cut_live_moments(peers, game_dir);
}

namespace {

// Live Client cut of every recording that still owes clips, one job at a time.
runtime::Task<void> pg_live_phase(PostGamePeers& peers, const fs::path& recordings_dir) {
  // Only a finished recording waiting for its moments can owe Live Client clips.
  auto listed = recordings::saved_recordings_where(
      recordings_dir, [](const recordings::RecordingFacts& r) { return r.awaiting_moments && !r.recording; });
  for (const auto& saved : listed) {
    // Waiting for decoded moments does not mean that live clips are owed; a recording with nothing
    // uncut is passed over before the busy mark is taken.
    if (clips::uncut_moment_count(saved.recording) == 0) continue;
    // The shared pointer lets the job's closure carry the guard. The job moves the guard out, so
    // the busy mark ends with the job and not with this loop step.
    auto guard = std::make_shared<WorkGuard>(peers.folder.hold_busy());
    try {
      auto work = runtime::blocking([folder = peers.folder, dir = saved.dir, guard] {
        cut_live_job(folder, dir, std::move(*guard));
      });
      co_await std::move(work);
    } catch (const std::exception& e) {
      log::warn(log::kAppTarget, "Live Client clips not cut", {{"error", e.what()}, {"game_id", saved.recording.game_id}});
    }
  }
}

// A failed request and moments the site has not finished both come back as none, so the caller
// treats them alike. An empty list is kept apart, as it is a real answer.
runtime::Task<std::optional<std::vector<api::ServerMoment>>> pg_decoded_moments(api::Api& site,
                                                                               const std::string& platform,
                                                                               std::int64_t game_id) {
  auto got = co_await get_moments(site, platform + "_" + std::to_string(game_id));
  if (got) co_return std::move(*got);
  log::debug(log::kAppTarget, "moments not fetched",
             {{"error", api::api_error_display(got.error())}, {"game_id", game_id}});
  co_return std::nullopt;
}

void pg_take_decoded_spans(recordings::GameRecording& recording, std::vector<recordings::Span> spans) {
  // Matching must come before the assignment below, while the recording still holds its earlier
  // spans.
  auto matched = recordings::match_spans_to_clips(recording, std::move(spans));
  recording.spans = std::move(matched.spans);
  log::info(log::kAppTarget, "cutting the decoded moments",
            {{"game_id", recording.game_id},
             {"clips", recording.spans.size()},
             {"linked", matched.linked},
             {"replaced", matched.replaced}});
}

// A game clock never synced live takes the match's start time from the site's home data.
void pg_clock_from_match_start(const PostGamePeers& peers, recordings::GameRecording& recording) {
  auto home = peers.home->get();
  // When the home data does not know the match, the clock is left as it was and stays unsynced.
  if (auto started = match_started_ms(home, recording.game_id)) {
    recording.clock.offset_ms = *started;
    recording.clock.synced = true;
    log::info(log::kAppTarget, "game clock taken from the match's start time", {{"game_id", recording.game_id}});
  }
}

// The clips cut on the blocking pool while the program counts as busy.
runtime::Task<RenderResult> pg_render(PostGamePeers& peers, recordings::GameRecording recording, const fs::path& dir) {
  // Copied out first, because the recording is moved into the job and the warning below still
  // needs the id.
  const auto game_id = recording.game_id;
  // Stays at zero clips and zero sent when the job throws, and the caller finishes the outcome
  // with those numbers.
  RenderResult done;
  auto guard = std::make_shared<WorkGuard>(peers.folder.hold_busy());
  try {
    // The folders, cutter and gate are captured by value, so the pool thread does not reach back
    // into the peers. The closure is mutable because the recording is moved out of it.
    auto work = runtime::blocking([recording = std::move(recording), dir, recordings_dir = peers.folder.recordings_dir(),
                                   clips_dir = peers.folder.clips_dir(), guard, cutter = peers.cutter,
                                   in_game = peers.folder.gates.in_game]() mutable {
      return render_clips_job(std::move(recording), dir, recordings_dir, clips_dir, std::move(*guard), cutter, in_game);
    });
    done = co_await std::move(work);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "clips not cut", {{"error", e.what()}, {"game_id", game_id}});
  }
  co_return done;
}

// A trim that throws is only logged, so the recording just finished still gets its closing steps.
runtime::Task<void> pg_trim_for_budget(const FolderPeers& peers, std::uint64_t budget) {
  try {
    auto trim = runtime::blocking([recordings_dir = peers.recordings_dir(), budget] {
      (void)recordings::trim_for_budget(recordings_dir, budget);
    });
    co_await std::move(trim);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "recordings not trimmed", {{"error", e.what()}});
  }
}

// One recording that waits for its decoded moments.
runtime::Task<void> pg_awaiting_one(PostGamePeers& peers, const recordings::SavedRecording& saved,
                                    const std::vector<JobOutlook>& outlooks, const clips::KnownPlatforms& platforms,
                                    bool over_first, std::uint64_t budget) {
  const auto& listed = saved.recording;
  const auto game_id = listed.game_id;
  const auto now_ms = peers.folder.clock->unix_millis();
  const auto age_s = (now_ms - listed.ended_ms) / 1000;
  const bool live_spans = !listed.spans.empty();
  const auto platform = clips::resolve_platform(listed, platforms);
  const auto outlook = replay_outlook(outlooks, game_id, live_spans, now_ms - listed.ended_ms);

  std::optional<std::vector<api::ServerMoment>> decoded;
  // Without a known platform no match id can be built, so nothing is fetched even when the site
  // has the replay.
  if (outlook.outlook == ReplayOutlook::OnSite && platform)
    decoded = co_await pg_decoded_moments(*peers.site, *platform, game_id);
  // Three answers for the decision: true when the site has the replay, false when none is to be
  // expected, unset while it is pending.
  std::optional<bool> replay;
  if (outlook.outlook == ReplayOutlook::OnSite) replay = true;
  if (outlook.outlook == ReplayOutlook::None) replay = false;
  auto decision = recordings::decoded_spans(std::move(decoded), age_s, over_first, replay, outlook.wait);
  // Nothing has been changed at this point, so the recording keeps waiting and a later pass
  // decides afresh.
  if (std::holds_alternative<recordings::WaitForMoments>(decision)) co_return;

  // The listed copy dates from the start of the phase, before requests and other cuts were
  // awaited, so the index is read again. The old copy serves if that fails.
  auto recording = recordings::load_recording(saved.dir).value_or(listed);
  if (auto* spans = std::get_if<std::vector<recordings::Span>>(&decision)) {
    pg_take_decoded_spans(recording, std::move(*spans));
  } else {
    log::info(log::kAppTarget, "cutting the Live Client moments (no decoded list)",
              {{"game_id", game_id}, {"age_s", age_s}, {"over", over_first}});
  }
  if (platform) recording.platform_id = *platform;
  // Changed only in this copy; the cut job stores it. A job that throws before storing leaves the
  // recording waiting on disk, to be found by a later pass.
  recording.awaiting_moments = false;
  // Must come before the clip plans are made, so that they see the corrected clock.
  if (!recording.clock.synced) pg_clock_from_match_start(peers, recording);
  std::optional<std::string> why;
  if (clips::clip_plans(recording).empty()) {
    why = no_clip_why(recording);
    log::info(log::kAppTarget, "no clip to cut from this recording",
              {{"game_id", game_id}, {"segments", recording.segments.size()}, {"why", *why}});
  }

  // Runs even without a planned clip, since the job is also what stores the recording as no longer
  // waiting.
  const RenderResult done = co_await pg_render(peers, recording, saved.dir);
  log::info(log::kAppTarget, "recording finished", {{"game_id", game_id}, {"clips", done.clips}});

  pg_finish_outcome(peers.folder, game_id, done, why, peers.last_clip_error->get());

  peers.folder.refresh_clip_counts();
  co_await send_hardware_report(peers.report);
  // Trimming follows the cut, so this game's footage has served its clips before the budget can
  // claim it.
  co_await pg_trim_for_budget(peers.folder, budget);
  emit_changed(*peers.folder.shell);
}

runtime::Task<void> pg_awaiting_phase(PostGamePeers& peers, const fs::path& recordings_dir) {
  auto& sync = *peers.sync;
  auto awaiting = recordings::saved_recordings_where(
      recordings_dir, [](const recordings::RecordingFacts& r) { return r.awaiting_moments; });
  if (awaiting.empty()) co_return;

  auto site_games = sync::listed_match_games(peers.home->get().value_or(json::Json()));
  std::vector<GameToQueue> to_queue;
  {
    // When the sync holds the lock, the whole phase is left to a later pass instead of waiting
    // here. The block ends before the queueing is awaited, so the lock is not held across it.
    auto held = sync.lock.try_lock();
    if (!held) co_return;
    std::vector<std::int64_t> ids, known;
    for (const auto& s : awaiting) ids.push_back(s.recording.game_id);
    for (const auto& [game, queue] : site_games) known.push_back(game);
    // Must answer only games out of `known`, because each one's entry in site_games is read
    // directly after the lookup.
    for (auto game : sync::games_to_queue(sync.state, ids, known)) {
      auto listed = std::find_if(site_games.begin(), site_games.end(), [&](const auto& g) { return g.first == game; });
      to_queue.emplace_back(game, listed->second);
    }
  }
  if (!to_queue.empty())
    co_await queue_replays(sync, *peers.folder.clock, peers.folder.data_dir, std::move(to_queue),
                           "a recording waits for it");

  const auto budget = recordings::budget_bytes(peers.settings->with([](const Settings& s) { return s.segmentBudgetGb; }));
  // Usage exactly equal to the budget does not count as over.
  const bool over = recordings::recordings_usage(recordings_dir) > budget;

  std::vector<JobOutlook> outlooks;
  clips::KnownPlatforms platforms;
  {
    // Locked again after the queueing, so the outlooks are built from the jobs as they stand now.
    // Copies are taken because the requests and cuts below run without the lock.
    auto held = sync.lock.try_lock();
    if (!held) co_return;
    outlooks = job_outlooks(sync.state);
    for (const auto& job : sync.state.jobs) platforms.emplace_back(job.game.game_id, job.game.platform_id);
  }

  // Oldest ended game first: only the first one is told that the budget is exceeded, so at most
  // one recording per pass is pressed for space, and the usage is measured again in the next.
  std::stable_sort(awaiting.begin(), awaiting.end(),
                   [](const auto& a, const auto& b) { return a.recording.ended_ms < b.recording.ended_ms; });
  for (std::size_t i = 0; i < awaiting.size(); ++i) {
    // Asked before each recording, as a game may have started during the previous cut; the rest
    // wait for a later pass.
    if (peers.folder.gates.in_game()) co_return;
    co_await pg_awaiting_one(peers, awaiting[i], outlooks, platforms, over && i == 0, budget);
  }
}

}  // namespace

runtime::Task<void> post_game_pass(PostGamePeers& peers, PostGameState& state) {
  const auto& folder = peers.folder;
  const auto recordings_dir = folder.recordings_dir();
  // Both are read under one lock, so they belong to the same moment. Busy is a snapshot from
  // before this pass takes its own guards, so its own cuts do not count.
  auto [recording_game, busy] =
      folder.status->with([](const Status& s) { return std::pair{s.recordingGame.has_value(), s.work_count > 0}; });
  const bool playing = folder.gates.in_game();

  // Needs more quiet than the steps below: not even the game's process may be running.
  if (!recording_game && !busy && !folder.gates.game_process()) co_await pg_live_phase(peers, recordings_dir);
  folder.refresh_clip_counts();
  if (playing) co_return;

  co_await run_report_round(*peers.site, folder.data_dir / capture::kOutcomeFile, state.report, *folder.clock,
                            folder.gates.in_game);
  // Reports go out even while other work is running; recovery and the waiting recordings do not
  // start beside it.
  if (busy) co_return;

  // Recovery goes first, and the waiting recordings are listed only afterwards, so the list
  // reflects what it repaired.
  co_await recover_when_due(folder, peers.cutter, state.recovery);
  co_await pg_awaiting_phase(peers, recordings_dir);
}

runtime::Task<void> post_game_recording(PostGamePeers peers) {
  PostGameState state;
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "post-game pass failed",
                          .period = kPostGamePeriod};
  // The closure refers to the peers and state held in this coroutine, which stays suspended on the
  // loop and so keeps both alive between passes.
  auto loop = runtime::run_periodic(*peers.folder.clock, std::move(every), [&] { return post_game_pass(peers, state); });
  co_await std::move(loop);
}

}  // namespace tvl::tasks
