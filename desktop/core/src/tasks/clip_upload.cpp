/*
 * Runs the periodic clip round: it sends pending site deletions, trims old footage, then either
 * uploads a batch of clips side by side or, when none is due, tags one clip already sent. Upload
 * jobs pass their results through a shared queue to the round, which handles them one by one.
 * ClipRound carries retry times, failure counts, the rate limit and the batch size from one round
 * to the next, while Status holds the progress shown. Each pass returns the pause before the next.
 * Waits use steady seconds; the deletion queue uses wall time.
 */
#include "tasks/clip_upload.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "clips/delete_sender.hpp"
#include "shell/shell.hpp"
#include "tasks/footage_jobs.hpp"
#include "tasks/masking.hpp"
#include "clips/deletes.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/budget.hpp"
#include "runtime/backoff.hpp"
#include "runtime/notify.hpp"
#include "runtime/periodic.hpp"

namespace tvl::tasks {

using state::Settings;
using clips::send_clip_deletes;

namespace {

using clips::ClipError;
using clips::ClipListEntry;
using ClipJobResult = std::expected<void, ClipError>;

// The results of one batch's jobs, in the order they finish; none for a job that failed inside.
struct BatchResults {
  // Guards `done`, which the jobs fill and the round empties.
  std::mutex m;
  std::deque<std::pair<std::string, std::optional<ClipJobResult>>> done;
  runtime::Notify ready;
};

// One clip's job, run beside the batch's others; hands its result (none when it threw) over.
runtime::Task<void> hand_over_clip(std::shared_ptr<BatchResults> results, std::string id,
                                   runtime::Task<ClipJobResult> job) {
  std::optional<ClipJobResult> outcome;
  try {
    outcome = co_await std::move(job);
  } catch (...) {
    // A throw becomes an empty result instead of being lost: upload_batch waits for exactly one
    // result per clip and would never finish if a job gave none.
    outcome.reset();
  }
  {
    // The lock ends with this block, before the notify, so the woken reader can take it at once.
    std::lock_guard hold(results->m);
    results->done.emplace_back(std::move(id), std::move(outcome));
  }
  results->ready.notify();
}

// The round's two readings of the time: the wall clock for what is stored (the deletion queue),
// the steady clock for the round's own waits.
struct RoundNow {
  std::int64_t wall = 0;
  std::int64_t steady = 0;
};

struct RoundSettings {
  std::uint32_t keep_days = 1;
  bool auto_clips = true;
  bool delete_after_upload = true;
  std::uint32_t budget_gb = 8;
};

RoundSettings round_settings(const runtime::Locked<Settings>& settings) {
  // Copies the few values needed while the lock is held, so the round works on one consistent set
  // and holds no lock across its awaits. A stored 0 for the days to keep counts as 1.
  return settings.with([](const Settings& s) {
    return RoundSettings{s.clipKeepDays == 0 ? 1u : s.clipKeepDays, s.autoClips, s.deleteAfterUpload, s.segmentBudgetGb};
  });
}

// A blocking job whose failure inside passes in silence: none.
template <class F>
runtime::Task<std::optional<std::invoke_result_t<F&>>> quiet_blocking(F fn) {
  auto work = runtime::blocking(std::move(fn));
  try {
    // The empty result stands for a std::exception only; anything else thrown still reaches the
    // caller.
    co_return co_await std::move(work);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

void zero_clip_counters(shell::Shell& shell, runtime::Locked<Status>& status) {
  // Reports whether anything was reset, so idle rounds that repeat this do not send a change event
  // each time.
  bool changed = status.with([](Status& s) {
    bool was = s.clipsTotal != 0 || s.clipsSent != 0;
    s.clipsTotal = 0;
    s.clipsSent = 0;
    return was;
  });
  if (changed) emit_changed(shell);
}

bool clip_rate_limited(const ClipError& e) {
  // The inner kind is looked at only for an Api error, as it says nothing about the others.
  return e.kind == ClipError::Kind::Api && e.api.kind == api::ApiError::Kind::RateLimited;
}

// The tag step: tells the site the up-to-date description of one clip it already holds.
runtime::Task<runtime::Duration> tag_one_clip(ClipRound& round, const clips::ClipPeers& peers,
                                              const std::vector<ClipListEntry>& rows, const clips::KnownPlatforms& known,
                                              std::int64_t now) {
  // `now`: the round's steady seconds.
  auto id = next_clip_to_tag(rows, round.waits, now);
  if (!id) co_return kClipRoundPeriod;
  auto done = co_await clips::relink_sent_clip(known, *peers.api, peers.recordings_dir(), *id);
  if (done) {
    log::info(log::kAppTarget, "sent clip tagged with its decoded moments", {{"clip", *id}});
    co_return kClipRoundBacklogPeriod;
  }
  if (clip_rate_limited(done.error())) {
    // This moves the limit shared with the uploads, so it holds back the whole round and not just
    // this clip.
    round.uploads_not_before = now + static_cast<std::int64_t>(done.error().api.seconds);
    log::info(log::kAppTarget, "clip upload limit reached: waiting, then on from this clip",
              {{"clip", *id}, {"wait_s", done.error().api.seconds}});
  } else {
    log::warn(log::kAppTarget, "clip not tagged", {{"clip", *id}, {"error", clips::clip_error_display(done.error())}});
    // Any other failure parks this clip alone, and the next round can go on to another one.
    round.waits[*id] = now + kTagRetryS;
  }
  co_return kClipRoundPeriod;
}

struct BatchTally {
  // Counts both jobs that threw and jobs that returned an error.
  std::uint32_t failed = 0;
  std::uint64_t sent_bytes = 0;
  bool any_sent = false;
};

// What follows a sent clip: the counters, the game's first and last clip, a deletion the member
// made meanwhile, and the clean-up of sent clips.
runtime::Task<void> after_clip_sent(ClipRound& round, const ClipRoundPeers& peers, const std::vector<ClipListEntry>& rows,
                                    const ClipListEntry& row, const RoundSettings& settings, RoundNow now,
                                    BatchTally& tally) {
  const auto& id = row.row.id;
  const auto game = row.row.game_id;
  tally.sent_bytes += row.row.size;
  tally.any_sent = true;
  log::info(log::kAppTarget, "clip sent", {{"clip", id}});
  peers.status->with([](Status& s) { ++s.clipsSent; });

  // Stays 0 when the game's end is not known; the first and last clip lines are then left out. An
  // end 90,500 ms ago gives 90.
  std::int64_t since_end_s = 0;
  if (row.ended_ms >= 1) {
    since_end_s = (peers.clips.clock->unix_millis() - row.ended_ms) / 1000;
    // The insert succeeds once per game in the life of this ClipRound. The look through `rows`
    // covers what that set cannot know, such as clips sent before the program was restarted.
    if (round.announced.insert(game).second) {
      bool any_uploaded = std::any_of(rows.begin(), rows.end(), [&](const ClipListEntry& r) {
        return r.row.game_id == game && r.row.uploaded;
      });
      if (!any_uploaded)
        log::info(log::kAppTarget, "first clip of the game sent", {{"game_id", game}, {"since_end_s", since_end_s}});
    }
  }
  // Must come before the count below: `rows` was read before the batch, so its `uploaded` flags do
  // not show what this batch has sent. With three clips, one uploaded earlier and one sent just
  // now, `remaining` is 1.
  round.sent_this_round.insert(id);
  std::size_t remaining = 0, clips_of_game = 0;
  for (const auto& r : rows) {
    // Retired clips will not be uploaded, so counting them would keep the last-clip line from
    // being logged.
    if (r.row.game_id != game || r.retired) continue;
    ++clips_of_game;
    if (!r.row.uploaded && !round.sent_this_round.contains(r.row.id)) ++remaining;
  }
  if (remaining == 0 && row.ended_ms >= 1)
    log::info(log::kAppTarget, "last clip of the game sent",
              {{"game_id", game}, {"since_end_s", since_end_s}, {"clips", clips_of_game}});

  const auto recordings_dir = peers.clips.recordings_dir();
  // Deleted by the member while it was being sent: its server copy goes too, at once.
  auto lookup = quiet_blocking([recordings_dir, id] { return clips::server_id_to_delete(recordings_dir, id); });
  auto server_id = co_await std::move(lookup);
  if (server_id && *server_id) (void)clips::enqueue_delete(*peers.clips.deletes, **server_id, now.wall, 0);
  // The clip went through, so its retry time and failure count are dropped.
  round.waits.erase(id);
  round.failures.erase(id);
  if (settings.delete_after_upload) {
    const auto keep = settings.keep_days;
    // Read again rather than taken from the round's start, since the uploads may have taken long.
    const auto now_ms = peers.clips.clock->unix_millis();
    auto job = quiet_blocking([recordings_dir, keep, now_ms] { return delete_sent_clips_job(recordings_dir, keep, now_ms); });
    (void)co_await std::move(job);
  }
  emit_changed(*peers.shell);
}

void after_clip_failed(ClipRound& round, const ClipRoundPeers& peers, const std::string& id,
                       const ClipError& error, std::int64_t now, BatchTally& tally) {
  ++tally.failed;
  // A rate limit is not the clip's fault: it adds no failure and no wait of its own, so the clip
  // is due again as soon as the limit passes. It still counts as failed in the tally, which lowers
  // the number sent at once.
  if (clip_rate_limited(error)) {
    round.uploads_not_before = now + static_cast<std::int64_t>(error.api.seconds);
    log::info(log::kAppTarget, "clip upload limit reached: waiting, then on from this clip",
              {{"clip", id}, {"wait_s", error.api.seconds}});
    return;
  }
  // A new entry starts at 0, so the first failure gives n = 1.
  const auto n = ++round.failures[id];
  const auto delay = clip_retry_delay(error, n);
  const auto text = clips::clip_error_display(error);
  // A retry of -1 in the log means the clip will not be tried again.
  log::warn(log::kAppTarget, "clip not sent", {{"clip", id}, {"error", text}, {"retry_in_s", delay ? *delay : -1}});
  // Masked first, because this text is kept for showing while the log line above has the plain
  // one.
  peers.last_clip_error->set(mask_user_text(*peers.system, text));
  // Waits live in ClipRound and not on disk, so even kNeverAgain lasts only as long as the upload
  // loop.
  round.waits[id] = delay ? now + *delay : kNeverAgain;
}

using FinishedClip = std::pair<std::string, std::optional<ClipJobResult>>;

// Starts one job per clip of the batch, side by side; each hands its result to `results`.
void spawn_clip_jobs(const std::shared_ptr<BatchResults>& results, const std::vector<ClipListEntry>& batch,
                     const clips::KnownPlatforms& known, const ClipRoundPeers& peers,
                     runtime::Executor ex) {
  for (const auto& r : batch) {
    // Each job holds its own share of `results`, so the queue outlives the round if the round ends
    // early.
    auto job = hand_over_clip(results, r.row.id, clip_upload_job(r.row.id, known, peers.clips));
    runtime::spawn(ex, "clip upload", std::move(job));
  }
}

// The next result a job handed over, waiting for one when none is there yet.
runtime::Task<FinishedClip> next_finished_clip(BatchResults& results) {
  for (;;) {
    {
      // The lock is released before the wait below, since the jobs need it to hand over their
      // results. After a wake the queue is checked again from the top, as the wake itself carries
      // no result.
      std::lock_guard hold(results.m);
      if (!results.done.empty()) {
        auto next = std::move(results.done.front());
        results.done.pop_front();
        co_return next;
      }
    }
    co_await results.ready.wait();
  }
}

// The size of the batch, how it went and how long it took, logged; the number of clips sent at
// once follows the throughput.
void adapt_to_batch(ClipRound& round, const std::vector<ClipListEntry>& batch, const BatchTally& tally,
                    double secs) {
  std::uint64_t bytes = 0;
  for (const auto& r : batch) bytes += r.row.size;
  // Only bytes that arrived count here, while `bytes` is the size of the whole batch. 50,000,000
  // bytes sent in 8 s give 6,250,000 bytes per second, logged as 50 Mbit/s.
  const double throughput = secs > 0 ? static_cast<double>(tally.sent_bytes) / secs : 0;
  // Kept for the log, as the next call may change it.
  const auto before = round.at_once;
  adapt_at_once(round, static_cast<std::uint32_t>(batch.size()), tally.failed, throughput);
  log::info(log::kAppTarget, "clip upload round",
            {{"clips", batch.size()},
             {"failed", tally.failed},
             {"bytes", bytes},
             {"secs", secs},
             {"mbit_s", throughput * 8 / 1'000'000},
             {"at_once", before},
             {"next_at_once", round.at_once}});
}

// The upload part: the batch's jobs side by side, each result handled as it comes in.
runtime::Task<runtime::Duration> upload_batch(ClipRound& round, const ClipRoundPeers& peers,
                                              const std::vector<ClipListEntry>& rows, const std::vector<ClipListEntry>& batch,
                                              const clips::KnownPlatforms& known,
                                              const RoundSettings& settings, bool busy, RoundNow now) {
  const auto started = peers.clips.clock->steady();
  round.sent_this_round.clear();
  auto results = std::make_shared<BatchResults>();
  spawn_clip_jobs(results, batch, known, peers, co_await boost::asio::this_coro::executor);

  BatchTally tally;
  // Counts results, not positions: the clips may finish in another order than the batch.
  for (std::size_t handled = 0; handled < batch.size(); ++handled) {
    const auto [id, outcome] = co_await next_finished_clip(*results);
    if (!outcome) {
      ++tally.failed;
    } else if (*outcome) {
      // The id came from this batch, so the search finds its row.
      auto row = std::find_if(batch.begin(), batch.end(), [&](const ClipListEntry& r) { return r.row.id == id; });
      // Awaited here, so results are handled one after another and the round and tally need no
      // lock.
      co_await after_clip_sent(round, peers, rows, *row, settings, now, tally);
    } else {
      after_clip_failed(round, peers, id, outcome->error(), now.steady, tally);
    }
  }

  const double secs = std::chrono::duration<double>(peers.clips.clock->steady() - started).count();
  // A busy batch has one clip at most, so its speed says nothing about how many can go side by
  // side.
  if (!busy) adapt_to_batch(round, batch, tally, secs);
  // One sent clip is enough to ask for the backlog pause; a batch in which nothing got through
  // waits the usual period.
  co_return tally.any_sent ? runtime::Duration(kClipRoundBacklogPeriod) : runtime::Duration(kClipRoundPeriod);
}

// The site deletions the recordings ask for, due at once, then every due deletion.
runtime::Task<void> send_asked_deletes(const clips::ClipPeers& clip, RoundNow now) {
  const auto recordings_dir = clip.recordings_dir();
  auto take = quiet_blocking([recordings_dir] { return clips::update_all_recordings(recordings_dir); });
  if (auto ids = co_await std::move(take))
    for (const auto& id : *ids) (void)clips::enqueue_delete(*clip.deletes, id, now.wall, 0);
  // Runs even when the recordings could not be read, so deletions already queued still go out.
  co_await send_clip_deletes(clip);
}

// Now and then, the recordings held to the member's budget: the oldest footage, then the sent
// clips past their days.
runtime::Task<void> trim_footage_when_due(ClipRound& round, const ClipRoundPeers& peers, const RoundSettings& settings,
                                          RoundNow now) {
  // Empty on the first pass, so the first trim comes at once after a start.
  if (round.last_housekeeping && now.steady - *round.last_housekeeping < kHousekeepingEveryS) co_return;
  // Set before the work, so a trim that fails also waits the full interval before the next try.
  round.last_housekeeping = now.steady;
  const auto recordings_dir = peers.clips.recordings_dir();
  const auto budget = recordings::budget_bytes(settings.budget_gb);
  const auto keep = settings.keep_days;
  const auto now_ms = peers.clips.clock->unix_millis();
  auto job = quiet_blocking(
      [recordings_dir, budget, keep, now_ms] { return trim_footage_job(recordings_dir, budget, keep, now_ms); });
  auto count = co_await std::move(job);
  if (count && *count > 0) {
    log::info(log::kAppTarget, "old clips deleted", {{"count", *count}, {"keep_days", keep}});
    emit_changed(*peers.shell);
  }
}

// The clips with work left, none when the list cannot be read; the progress shown follows the
// number still to send.
runtime::Task<std::vector<ClipListEntry>> list_clip_work(ClipRound& round, const ClipRoundPeers& peers) {
  const auto recordings_dir = peers.clips.recordings_dir();
  auto list = quiet_blocking([recordings_dir] { return clips::list_clips_with_work(recordings_dir); });
  auto listed = co_await std::move(list);
  // A failed listing looks like no work: the pending count becomes 0 and the progress shown is
  // cleared.
  auto rows = listed ? std::move(*listed) : std::vector<ClipListEntry>{};
  round.sent_this_round.clear();
  const auto pending = sendable_clips(rows, round.waits);
  if (peers.status->with([&](Status& s) { return count_pending_clips(s, pending); })) emit_changed(*peers.shell);
  co_return rows;
}

}  // namespace

bool clip_upload_due(const ClipListEntry& row, const std::map<std::string, std::int64_t>& waits, std::int64_t now) {
  if (row.row.uploaded || row.retired) return false;
  auto it = waits.find(row.row.id);
  // A clip without an entry has never been put off and is due; one with an entry is due from that
  // second on.
  return it == waits.end() || now >= it->second;
}

std::vector<ClipListEntry> due_clips(const std::vector<ClipListEntry>& rows,
                                     const std::map<std::string, std::int64_t>& waits, std::int64_t now) {
  std::vector<ClipListEntry> due;
  for (const auto& r : rows)
    if (clip_upload_due(r, waits, now)) due.push_back(r);
  // Sorted here because clip_batch takes its clips from the front.
  clips::sort_for_upload(due);
  return due;
}

std::vector<ClipListEntry> clip_batch(const std::vector<ClipListEntry>& due, bool busy, std::uint32_t at_once) {
  // Five due clips with at_once 3 give three, or one when other work is running; no due clips give
  // an empty batch.
  const std::size_t n = std::min<std::size_t>(due.size(), busy ? 1 : at_once);
  return {due.begin(), due.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::optional<std::string> next_clip_to_tag(const std::vector<ClipListEntry>& rows,
                                            const std::map<std::string, std::int64_t>& waits, std::int64_t now) {
  for (const auto& r : rows) {
    if (!r.link_pending) continue;
    auto it = waits.find(r.row.id);
    // Clips still waiting after a failed try are passed over, so one that keeps failing does not
    // block those behind it.
    if (it == waits.end() || it->second <= now) return r.row.id;
  }
  return std::nullopt;
}

std::uint64_t sendable_clips(const std::vector<ClipListEntry>& rows, const std::map<std::string, std::int64_t>& waits) {
  std::uint64_t n = 0;
  for (const auto& r : rows) {
    // Too large a clip is left out, as it could never be sent and would keep the progress from
    // reaching its end.
    if (r.row.uploaded || r.retired || r.row.size > clips::kMaxClipBytes) continue;
    // A clip waiting for a later retry still counts as work; only one given up for good is left
    // out.
    if (auto it = waits.find(r.row.id); it != waits.end() && it->second == kNeverAgain) continue;
    ++n;
  }
  return n;
}

bool count_pending_clips(Status& s, std::uint64_t pending) {
  const auto before = std::pair{s.clipsTotal, s.clipsSent};
  if (pending == 0) {
    s.clipsTotal = 0;
    // The sent count restarts only when nothing is pending, so progress runs on over several
    // rounds.
    s.clipsSent = 0;
  } else if (const auto total = pending + s.clipsSent; s.clipsTotal == 0 || s.clipsTotal < total) {
    // The total only grows while work is left. With 3 sent and 7 pending it is 10; two new clips
    // make it 12. If a pending clip is removed instead, the sum is 9 and the total stays 10.
    s.clipsTotal = total;
  }
  return before != std::pair{s.clipsTotal, s.clipsSent};
}

std::optional<std::int64_t> clip_retry_delay(const ClipError& error, std::uint32_t n) {
  using Kind = ClipError::Kind;
  // No value means the clip is given up. `n` matters only for the errors that reach the growing
  // back-off at the end; the others have a fixed answer. Rate limits are dealt with by
  // after_clip_failed before it calls this.
  switch (error.kind) {
    case Kind::NotFound:
    case Kind::FileMissing:
    case Kind::TooLarge: return std::nullopt;
    case Kind::ServerUnknown: return kServerUnknownRetryS;
    case Kind::Api:
      if (error.api.kind == api::ApiError::Kind::SignedOut || error.api.kind == api::ApiError::Kind::RiotIdNotLinked)
        return kClipSignedOutRetryS;
      break;
    case Kind::NotMarked: break;
  }
  return runtime::Backoff<std::int64_t>{kClipRetryBaseS, kClipRetryCapS}.after(n);
}

void adapt_at_once(ClipRound& round, std::uint32_t clips, std::uint32_t failed, double throughput) {
  if (failed > 0) {
    // Halves on any failure but stays at 1 or more: 5 becomes 2, and 1 stays 1. last_throughput
    // keeps its value from the last clean batch.
    round.at_once = std::max(1u, round.at_once / 2);
    return;
  }
  // A batch smaller than at_once did not use the full width, so its speed is no measure of it.
  if (throughput <= 0 || clips < round.at_once) return;
  // A last value of 0 means nothing has been measured yet, and the first full batch then moves up
  // by one. A change within kThroughputStep either way leaves the number alone, so small swings in
  // speed do not move it.
  if (round.last_throughput == 0 || throughput > (1 + kThroughputStep) * round.last_throughput)
    round.at_once = std::min(kAtOnceMax, round.at_once + 1);
  else if (throughput < (1 - kThroughputStep) * round.last_throughput)
    round.at_once = std::max(1u, round.at_once - 1);
  // Updated even when at_once stays, so each full batch is compared with the one before it and not
  // with the best so far.
  round.last_throughput = throughput;
}

runtime::Task<std::expected<void, ClipError>> clip_upload_job(std::string clip_id, clips::KnownPlatforms known,
                                                              clips::ClipPeers peers) {
  // The arguments are taken by value because the job runs on its own after the call that started
  // it has returned.
  auto sent = co_await clips::upload_clip(std::move(known), *peers.api, peers.recordings_dir(), std::move(clip_id),
                                          *peers.owed_marks);
  co_return sent;
}

runtime::Task<runtime::Duration> clip_upload_pass(ClipRound& round, const ClipRoundPeers& peers) {
  const auto& clip = peers.clips;
  const RoundNow now{clip.clock->unix_seconds(), clip.clock->steady_seconds()};
  // Deletions and trimming come before the checks below, so they also run during a game or with
  // automatic clips switched off.
  co_await send_asked_deletes(clip, now);
  const auto settings = round_settings(*peers.settings);
  co_await trim_footage_when_due(round, peers, settings, now);

  // Nothing can be sent now: no progress is shown, so no clip holds an update meanwhile.
  if (!settings.auto_clips || peers.gates.in_game() || !clip.signed_in()) {
    zero_clip_counters(*peers.shell, *peers.status);
    co_return kClipRoundPeriod;
  }
  // During a rate limit neither uploads nor tags go out, and the progress shown is left as it was.
  if (now.steady < round.uploads_not_before) co_return kClipRoundPeriod;

  const auto rows = co_await list_clip_work(round, peers);
  const auto known = clip.known_platforms();
  const bool busy = work_running(*peers.status);
  const auto batch = clip_batch(due_clips(rows, round.waits, now.steady), busy, round.at_once);
  // Tagging gets its turn only when no upload is due, so new clips go first.
  if (batch.empty()) {
    auto pause = co_await tag_one_clip(round, clip, rows, known, now.steady);
    co_return pause;
  }
  auto pause = co_await upload_batch(round, peers, rows, batch, known, settings, busy, now);
  co_return pause;
}

runtime::Task<void> clip_upload_round(ClipRoundPeers peers) {
  // Lives in this coroutine across all rounds. The lambda below holds it and `peers` by reference,
  // which works because the loop is awaited here and ends before they do.
  ClipRound round;
  // A round that fails on the way is logged; the next one comes after the usual period.
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "clip upload round failed",
                          .period = kClipRoundPeriod};
  auto loop = runtime::run_periodic(*peers.clips.clock, std::move(every), [&] { return clip_upload_pass(round, peers); });
  co_await std::move(loop);
}

}  // namespace tvl::tasks
