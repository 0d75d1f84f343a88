#include "sync/replay.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "files/digest.hpp"
#include "league/lcu.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "sync/queue.hpp"

namespace tvl::sync {

namespace {

namespace asio = boost::asio;
constexpr auto kStopTick = std::chrono::milliseconds(250);

// How many of the newest games are searched before the single-game record is asked for.
constexpr std::uint32_t kRecentGames = 20;
// The waits of a job's steps (seconds), beside kSignedOutWait: a client that stops answering, a
// download asked, under way or still to ask, no replay folder or file yet, a client not free or
// just asked, a match in progress, a replay not yet offered.
constexpr std::int64_t kClientGoneWait = 60;
constexpr std::int64_t kDownloadWait = 5;
constexpr std::int64_t kFileWait = 10;
constexpr std::int64_t kClientBusyWait = 15;
constexpr std::int64_t kInMatchWait = 15;
constexpr std::int64_t kNotOfferedWait = 30;
// How long a job may wait for its game in the history, or for the replay to be offered.
constexpr std::int64_t kOfferedWithin = 600;
// Download requests that fail before the job fails.
constexpr std::uint32_t kDownloadTries = 6;
// Upload pace on the loading screen: half the measured speed within these bounds, else the
// default while no speed was measured (bytes per second).
constexpr std::uint64_t kDefaultLoadingPace = 262'144;
constexpr std::uint64_t kMinLoadingPace = 131'072;
constexpr std::uint64_t kMaxLoadingPace = 1'048'576;
// An upload quicker than this gives no speed measure (seconds).
constexpr double kShortestMeasuredUpload = 0.05;
// The longest game a fingerprint refusal counts as a remake (seconds).
constexpr std::int64_t kRemakeMaxDuration = 299;
// HTTP statuses of the site at or above this one are retried.
constexpr int kServerErrors = 500;
constexpr int kTooManyRequests = 429;

// The longest of the waits above.
constexpr std::int64_t kLongestStepWait = kSignedOutWait;
static_assert(kLongestStepWait >= std::max({kClientGoneWait, kDownloadWait, kFileWait, kClientBusyWait, kInMatchWait,
                                            kNotOfferedWait}));

void wait(Job& job, std::int64_t now, std::int64_t seconds) { job.next_at = now + seconds; }

double seconds_since(runtime::Clock& clock, runtime::Instant start) {
  return std::chrono::duration<double>(clock.steady() - start).count();
}

// The storage upload in flight, shared with the task that runs it so either may end first.
// The upload runs as a task of its own beside the wait that watches for a stop; it hands its
// result over here.
struct UploadRace {
  runtime::Notify finished;
  std::mutex m;
  std::optional<std::expected<void, api::ApiError>> result;  // under `m`

  void finish(std::expected<void, api::ApiError> r) {
    {
      std::lock_guard hold(m);
      result = std::move(r);
    }
    finished.notify();
  }
  std::optional<std::expected<void, api::ApiError>> taken() {
    std::lock_guard hold(m);
    return result;
  }
};

runtime::Task<void> race_upload(SyncSite& site, std::string url, std::filesystem::path file,
                                std::optional<std::uint64_t> pace_bps, std::shared_ptr<UploadRace> race) {
  auto result = co_await site.upload(std::move(url), std::move(file), pace_bps);
  race->finish(std::move(result));
}

}  // namespace

std::string_view sync_gate_label(SyncGate g) {
  switch (g) {
    case SyncGate::Free:
      return "free";
    case SyncGate::LoadingScreen:
      return "loading screen";
    case SyncGate::InMatch:
      return "in a match";
  }
  return "free";
}

std::optional<std::filesystem::path> join_inside(const std::filesystem::path& folder, std::string_view name) {
  // A single plain name cannot leave the folder; anything with a separator, a drive or a dot
  // name could.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return folder / std::filesystem::path(name);
}

runtime::Task<std::optional<MatchSummary>> find_match(SyncClient& client, std::int64_t game_id) {
  auto recent = co_await client.recent_matches(kRecentGames);
  if (recent)
    if (auto m = league::find_by_game(*recent, game_id)) co_return m;
  auto one = co_await client.match_by_id(game_id);
  if (one && one->game_id == game_id) co_return one;
  co_return std::nullopt;
}

bool job_due(const Job& job, const std::vector<std::int64_t>& downloads, std::int64_t now) {
  if (now >= job.next_at) return true;
  auto longest = std::max(kLongestStepWait, retry_wait(job.tries));
  if (auto limited = download_limit(downloads, now)) longest = std::max(longest, *limited - now);
  return job.next_at - now > longest;
}

void on_site_error(Job& job, std::int64_t now, const api::ApiError& error) {
  using Kind = api::ApiError::Kind;
  switch (error.kind) {
    case Kind::SignedOut:
      job.next_at = now + kSignedOutWait;
      return;
    case Kind::RiotIdNotLinked:
      job.state = state::Failed{"Riot ID not linked"};
      return;
    case Kind::Http:
      if (error.status >= kServerErrors || error.status == kTooManyRequests)
        retry_or_fail(job, now, api::api_error_display(error));
      else
        job.state = state::Failed{api::api_error_display(error)};
      return;
    case Kind::RateLimited:
    case Kind::Unreachable:
      retry_or_fail(job, now, api::api_error_display(error));
      return;
    case Kind::Unexpected:
      job.state = state::Failed{api::api_error_display(error)};
      return;
  }
}

std::uint64_t loading_screen_pace(std::uint64_t up_bps) {
  if (up_bps == 0) return kDefaultLoadingPace;
  return std::clamp<std::uint64_t>(up_bps / 2, kMinLoadingPace, kMaxLoadingPace);
}

runtime::Task<SiteOutcome> upload_replay(runtime::Clock& clock, SyncSite& site, const api::ReplayUpload& upload,
                                         std::filesystem::path file, std::optional<std::uint64_t> pace_bps,
                                         const StopCheck& stop, runtime::Instant started, std::uint64_t& up_bps,
                                         std::uint64_t size) {
  using namespace asio::experimental::awaitable_operators;
  auto ticket = co_await site.claim(upload);
  if (!ticket) co_return outcome::Failed{ticket.error()};
  if (auto* refused = std::get_if<api::TicketRefused>(&*ticket)) co_return outcome::Refused{refused->reason};
  if (auto* done = std::get_if<api::TicketDone>(&*ticket)) co_return outcome::Done{done->match_url};
  auto url = std::get<api::TicketUpload>(*ticket).upload_url;

  auto race = std::make_shared<UploadRace>();
  auto executor = co_await asio::this_coro::executor;
  auto upload_task = runtime::spawn(executor, "replay upload", race_upload(site, std::move(url), std::move(file), pace_bps, race));
  std::optional<std::expected<void, api::ApiError>> result;
  for (;;) {
    (void)co_await (race->finished.wait() || clock.sleep_for(kStopTick));
    result = race->taken();
    if (result) break;
    if (stop && stop()) {
      upload_task.cancel();
      co_return outcome::Stopped{};
    }
  }
  if (!*result) co_return outcome::Failed{result->error()};

  if (!pace_bps) {
    double secs = seconds_since(clock, started);
    if (secs > kShortestMeasuredUpload) {
      double bps = static_cast<double>(size) / secs;
      up_bps = bps >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(bps);
    }
  }
  auto link = co_await site.finish(upload.platform_id, upload.game_id);
  if (!link) co_return outcome::Failed{link.error()};
  co_return outcome::Done{std::move(*link)};
}

namespace {

bool client_free(SyncGate gate, std::string_view phase) {
  switch (gate) {
    case SyncGate::LoadingScreen:
      return true;
    case SyncGate::InMatch:
      return false;
    case SyncGate::Free:
      return !league::in_match(league::phase_from(phase));
  }
  return false;
}

std::int64_t since_queued(const Job& job, std::int64_t now) { return now - job.created_at; }

runtime::Task<void> ask_download(const StepInputs& in, Job& job, std::vector<std::int64_t>& downloads) {
  if (auto limited = download_limit(downloads, in.now)) {
    job.next_at = *limited;
    co_return;
  }
  auto asked = co_await in.client.request_replay_download(job.game.game_id);
  if (!asked) {
    retry_or_fail(job, in.now, asked.error().text);
    co_return;
  }
  log::info(log::kSyncTarget, "replay step: download asked",
            {{"game_id", job.game.game_id}, {"since_queued_s", since_queued(job, in.now)}, {"phase", in.phase}});
  prune_last_hour(downloads, in.now);
  downloads.push_back(in.now);
  job.state = state::Downloading{};
  wait(job, in.now, kDownloadWait);
}

runtime::Task<void> find_file(const StepInputs& in, Job& job) {
  auto folder = co_await in.client.replays_folder();
  if (!folder) {
    wait(job, in.now, kFileWait);
    co_return;
  }
  // The platform id comes from the client: it must be a plain platform code before it names a file.
  std::optional<std::filesystem::path> path;
  if (league::platform_id_valid(job.game.platform_id))
    path = join_inside(*folder, job.game.platform_id + "-" + std::to_string(job.game.game_id) + ".rofl");
  if (!path) {
    job.state = state::Failed{"replay file name refused"};
    co_return;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) {
    wait(job, in.now, kFileWait);
    co_return;
  }
  std::filesystem::path file = *path;
  auto hash = [file] { return files::file_sha256(file); };
  auto digest = co_await runtime::blocking(std::move(hash));
  if (!digest) {
    retry_or_fail(job, in.now, "replay file unreadable");
    co_return;
  }
  log::info(log::kSyncTarget, "replay step: file on disk",
            {{"game_id", job.game.game_id}, {"bytes", digest->size}, {"since_queued_s", since_queued(job, in.now)}});
  job.state = state::Local{path->string(), digest->size, digest->sha256};
  job.tries = 0;
  job.next_at = in.now;
}

// The client has no replay of the game yet: once it is free (and not asked lately) it is asked
// to make one.
runtime::Task<void> ask_for_replay(const StepInputs& in, Job& job, bool free) {
  if (!free || in.now - job.asked_at < kClientBusyWait) {
    wait(job, in.now, kClientBusyWait);
    co_return;
  }
  job.asked_at = in.now;
  log::info(log::kSyncTarget, "replay step: asked the client for the replay",
            {{"game_id", job.game.game_id}, {"since_queued_s", since_queued(job, in.now)}, {"phase", in.phase}});
  auto created = co_await in.client.create_replay_metadata(job.game);
  if (created)
    wait(job, in.now, kClientBusyWait);
  else
    retry_or_fail(job, in.now, created.error().text);
}

// The next move for the replay's state `s` in the client: find its file, wait, ask for its
// download again, or give it up.
runtime::Task<void> follow_replay_state(const StepInputs& in, Job& job, std::vector<std::int64_t>& downloads,
                                        const std::string& s, bool free) {
  if (s == "watch") {
    co_await find_file(in, job);
  } else if (s == "downloading" || s == "checking") {
    wait(job, in.now, kDownloadWait);
  } else if (s == "download" || s == "error") {
    if (!free) {
      wait(job, in.now, kDownloadWait);
    } else if (s == "download" && std::holds_alternative<state::Waiting>(job.state)) {
      co_await ask_download(in, job, downloads);
    } else {
      job.tries += 1;
      if (job.tries >= kDownloadTries)
        job.state = state::Failed{"download keeps failing"};
      else
        co_await ask_download(in, job, downloads);
    }
  } else if (s == "incompatible" || s == "missingOrExpired") {
    job.state = state::Failed{"replay " + s};
  } else if (since_queued(job, in.now) <= kOfferedWithin) {
    wait(job, in.now, kNotOfferedWait);
  } else {
    job.state = state::Failed{"replay never offered (" + s + ")"};
  }
}

runtime::Task<void> client_side(const StepInputs& in, Job& job, std::vector<std::int64_t>& downloads) {
  const auto id = job.game.game_id;
  auto meta = co_await in.client.replay_metadata(id);
  if (!meta) {
    if (meta.error().not_running)
      wait(job, in.now, kClientGoneWait);
    else
      retry_or_fail(job, in.now, meta.error().text);
    co_return;
  }
  const bool free = client_free(in.gate, in.phase);
  if (!*meta) {
    co_await ask_for_replay(in, job, free);
    co_return;
  }
  const std::string s = (*meta)->state;
  if (s != job.seen) {
    log::info(log::kSyncTarget, "replay step: state in the client",
              {{"game_id", id}, {"state", s}, {"since_queued_s", since_queued(job, in.now)}, {"phase", in.phase}});
    job.seen = s;
  }
  co_await follow_replay_state(in, job, downloads, s, free);
}

runtime::Task<void> site_side(const StepInputs& in, Job& job, std::uint64_t& up_bps) {
  if (in.gate == SyncGate::InMatch) {
    wait(job, in.now, kInMatchWait);
    co_return;
  }
  if (!is_ranked(job.game) || job.game.platform_id.empty()) {
    job.state = state::Skipped{};
    co_return;
  }
  const auto local = std::get<state::Local>(job.state);
  const auto started = in.clock.steady();
  std::optional<std::uint64_t> pace;
  if (in.gate == SyncGate::LoadingScreen) pace = loading_screen_pace(up_bps);
  api::ReplayUpload claim{job.game.platform_id, job.game.game_id, job.game.queue_id, local.size, local.sha256};
  auto result = co_await upload_replay(in.clock, in.site, claim, local.path, pace, in.stop, started, up_bps, local.size);
  const auto id = job.game.game_id;
  if (auto* refused = std::get_if<outcome::Refused>(&result)) {
    if (refused->reason == "fingerprint_mismatch") {
      const auto d = job.game.game_duration_s;
      log::warn(log::kSyncTarget, "replay refused: fingerprint_mismatch (another account on this PC, or a remake?)",
                {{"game_id", id}, {"queue", job.game.queue_id}, {"duration_s", d}, {"remake", d >= 1 && d <= kRemakeMaxDuration}});
    } else {
      log::info(log::kSyncTarget, "replay refused by the site", {{"game_id", id}, {"reason", refused->reason}});
    }
    job.state = state::Failed{"refused " + refused->reason};
  } else if (auto* failed = std::get_if<outcome::Failed>(&result)) {
    on_site_error(job, in.now, failed->error);
  } else if (std::holds_alternative<outcome::Stopped>(result)) {
    log::info(log::kSyncTarget, "replay upload stopped: the match started",
              {{"game_id", id}, {"after_s", seconds_since(in.clock, started)}});
    wait(job, in.now, kInMatchWait);
  } else {
    auto& done = std::get<outcome::Done>(result);
    log::info(log::kSyncTarget, "replay step: sent",
              {{"game_id", id},
               {"bytes", local.size},
               {"upload_s", seconds_since(in.clock, started)},
               {"since_queued_s", since_queued(job, in.now)},
               {"gate", sync_gate_label(in.gate)},
               {"pace_bps", pace.value_or(0)}});
    job.state = state::Done{std::move(done.match_url)};
  }
}

}  // namespace

runtime::Task<void> replay_step(const StepInputs& in, Job& job, std::vector<std::int64_t>& downloads,
                                std::uint64_t& up_bps) {
  if (job.game.platform_id.empty()) {
    auto found = co_await find_match(in.client, job.game.game_id);
    if (!found) {
      if (since_queued(job, in.now) <= kOfferedWithin)
        wait(job, in.now, kNotOfferedWait);
      else
        job.state = state::Failed{"not in match history"};
      co_return;
    }
    job.game = std::move(*found);
    if (!is_ranked(job.game)) {
      job.state = state::Skipped{};
      co_return;
    }
  }
  if (is_final(job.state)) co_return;
  if (std::holds_alternative<state::Local>(job.state))
    co_await site_side(in, job, up_bps);
  else
    co_await client_side(in, job, downloads);
}

}  // namespace tvl::sync
