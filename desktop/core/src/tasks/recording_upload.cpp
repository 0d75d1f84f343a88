/*
 * Uploads saved recordings to the site, at most one per periodic pass, while the gates allow
 * uploads. A pass sweeps the recordings folder, picks the first candidate that is not held back,
 * hashes its parts on the blocking pool and then races the upload against the gate closing. The
 * result updates RecordingUploads, whose waits, failure counts and global pause steer the choice
 * in later passes. That state lives inside upload_recordings, so it starts empty with each run.
 */
#include "tasks/recording_upload.hpp"


#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <system_error>

#include "embed/version.hpp"
#include "files/confined.hpp"
#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "runtime/backoff.hpp"
#include "runtime/periodic.hpp"
#include "log/targets.hpp"
#include "recordings/budget.hpp"
#include "recordings/catalogue.hpp"
#include "runtime/timeout.hpp"
#include "tasks/clip_upload.hpp"
#include "tasks/recording_picks.hpp"

namespace tvl::tasks {


namespace {

namespace fs = std::filesystem;

// Waits of the error table, in seconds.
constexpr std::int64_t kUploadSignedOutWaitS = 600;
constexpr std::int64_t kSiteNotFoundWaitS = 3'600;
constexpr std::int64_t kConflictWaitS = 1'200;
constexpr std::int64_t kRefusedWaitS = 600;
constexpr std::int64_t kTooManyWaitS = 300;
constexpr std::int64_t kServerErrorWaitS = 300;
constexpr std::int64_t kOtherStatusWaitS = 60;
constexpr std::int64_t kUnreachableWaitS = 300;
constexpr std::int64_t kUnexpectedWaitS = 60;

bool has_footage_file(const recordings::GameRecording& r) {
  // One non-empty regular file is enough. symlink_status does not follow links, so a link in place
  // of a segment does not count, and file errors mean no file instead of an exception.
  return std::any_of(r.segments.begin(), r.segments.end(), [](const recordings::Segment& s) {
    std::error_code ec;
    auto st = fs::symlink_status(s.path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    auto size = fs::file_size(s.path, ec);
    return !ec && size > 0;
  });
}

std::int64_t first_segment_start(const recordings::GameRecording& r) {
  return r.segments.empty() ? 0 : r.segments.front().start_ms;
}

// Ends only when uploads are no longer allowed, looking once per tick; it is the other side of the
// race in upload_unless_match.
runtime::Task<void> until_uploads_stop(const RecordingUploadPeers& peers) {
  while (peers.gates.uploads_allowed()) co_await peers.clock->sleep_for(kUploadWatchTick);
}

// Hashes the parts of a recording on the blocking pool ahead of the upload, so the upload itself
// finds every digest in the cache and no runtime thread reads a whole segment file.
void warm_part_digests(recordings::PartHashCache& cache, const recordings::GameRecording& r, const fs::path& root) {
  for (const auto& s : r.segments)
    if (files::path_within(s.path, root)) (void)recordings::cached_part_hash(cache, s.path);
}

}  // namespace

// Maps an API error to its wait and flags, which hold_after_error applies. The braces fill
// UploadErrorWait by position, so a change to its field order changes every row here. Statuses
// with a rule of their own are tested first, then the whole 5xx range, and what is left gets the
// short default wait.
UploadErrorWait upload_error_wait(const api::ApiError& e) {
  using Kind = api::ApiError::Kind;
  switch (e.kind) {
    case Kind::SignedOut:
    case Kind::RiotIdNotLinked: return {kUploadSignedOutWaitS, true, false, false};
    case Kind::Http:
      if (e.status == 404) return {kSiteNotFoundWaitS, true, false, false};
      if (e.status == 409) return {kConflictWaitS, false, false, false};
      if (e.status == 422) return {kRefusedWaitS, false, true, false};
      if (e.status == 429) return {kTooManyWaitS, true, false, false};
      if (e.status >= 500) return {kServerErrorWaitS, false, false, false};
      return {kOtherStatusWaitS, false, false, true};
    case Kind::RateLimited:
      // The minimum is taken while the value is still unsigned, so a huge number of seconds is
      // capped before the cast and cannot turn negative.
      return {static_cast<std::int64_t>(std::min<std::uint64_t>(e.seconds, kRateLimitMaxWaitS)), true, false, false};
    case Kind::Unreachable: return {kUnreachableWaitS, true, false, false};
    case Kind::Unexpected: return {kUnexpectedWaitS, false, false, true};
  }
  // Reached only for a kind outside the cases above, which is then handled like Unexpected.
  return {kUnexpectedWaitS, false, false, true};
}

// Deletes footage that is no longer needed, then lists the recordings that still have something to
// send. The deletion comes first, so games it has just emptied are not offered as candidates.
std::vector<recordings::SavedRecording> sweep_sent_footage(const fs::path& recordings_dir) {
  if (auto games = recordings::drop_sent_footage(recordings_dir); games > 0)
    log::info(log::kAppTarget, "footage deleted: the server holds the full recording and every clip", {{"games", games}});
  std::vector<recordings::SavedRecording> out;
  auto chosen = recordings::saved_recordings_where(recordings_dir, [](const recordings::RecordingFacts& r) {
    return !r.recording && !r.footage_confirmed && r.segments > 0;
  });
  for (auto& saved : chosen) {
    const auto& r = saved.recording;
    // The filter above saw only the summary facts; the loaded recording is checked again, this
    // time with a look at the files on disk.
    if (r.recording || r.footage_confirmed || !has_footage_file(r)) continue;
    out.push_back(std::move(saved));
  }
  // Oldest footage first, which next_recording_to_upload turns into upload order since it takes
  // the first match. Recordings with equal start times keep the order they were found in.
  std::stable_sort(out.begin(), out.end(), [](const recordings::SavedRecording& a, const recordings::SavedRecording& b) {
    return first_segment_start(a.recording) < first_segment_start(b.recording);
  });
  return out;
}

namespace {

namespace up = recordings::upload;

// An upload that failed: the error's wait on this recording or on every upload, and its mark on
// the failure count.
void hold_after_error(RecordingUploads& state, std::int64_t game, const api::ApiError& error, std::int64_t then) {
  // The wait goes to one place only: either the global pause or this game's entry. A 503 at time
  // 1000, for example, holds uploads back until 1300. A recording to be left alone gets the
  // failure limit as its count, because that count is what the pick looks at.
  const auto w = upload_error_wait(error);
  (w.every_upload ? state.pause_until : state.waits[game]) = then + w.wait_s;
  if (w.left_alone) state.failures[game] = kMaxRecordingUploadFailures;
  if (w.count_failure) ++state.failures[game];
  log::warn(log::kAppTarget, "recording upload stopped",
            {{"game_id", game},
             {"error", api::api_error_display(error)},
             {"wait_s", w.wait_s},
             {"every_upload", w.every_upload},
             {"left_alone", w.left_alone}});
}

// Sent whole but not confirmed: another try later, counted as a failure.
void retry_unconfirmed(RecordingUploads& state, std::int64_t game, const up::NotConfirmed& unconfirmed,
                       std::int64_t then) {
  // The count grows with each unconfirmed try and is erased only by a confirmed upload, so
  // failures from different causes add up to the same limit.
  const auto tries = ++state.failures[game];
  state.waits[game] = then + kRecordingRetryS;
  log::warn(log::kAppTarget, "recording not confirmed by the server",
            {{"game_id", game},
             {"parts_sent", unconfirmed.parts_sent},
             {"tries", tries},
             {"left_alone", tries >= kMaxRecordingUploadFailures}});
}

// The server does not know the game yet: asked again after a wait that grows with each answer,
// and left alone after enough of them.
void wait_for_unknown_game(RecordingUploads& state, std::int64_t game, const up::RetryLater& unknown,
                           std::int64_t then) {
  // Asks are counted apart from failures, since a game the server does not know yet is not a
  // failed upload.
  const auto asks = ++state.asks[game];
  // The server's own suggestion is the base, held between the two limits, so an answer of 0
  // seconds still leads to a real wait.
  const auto base = static_cast<std::int64_t>(
      std::clamp<std::uint64_t>(unknown.seconds, kGameUnknownMinWaitS, kGameUnknownMaxWaitS));
  // The count already includes this answer, so one is taken off and the first answer starts the
  // backoff at step 0.
  const auto wait = runtime::Backoff<std::int64_t>{base, kGameUnknownMaxWaitS}.after(asks - 1);
  state.waits[game] = then + wait;
  const bool left_alone = asks >= kGameUnknownMaxAsks;
  // The pick knows nothing about asks; filling up the failure count is what keeps it from choosing
  // this game again.
  if (left_alone) state.failures[game] = kMaxRecordingUploadFailures;
  log::info(log::kAppTarget, "recording upload waits: the server does not know the game yet",
            {{"game_id", game}, {"asks", asks}, {"wait_s", wait}, {"left_alone", left_alone}});
}

void apply_upload_outcome(RecordingUploads& state, std::int64_t game, const fs::path& dir,
                          const recordings::UploadOutcome& outcome, std::int64_t then) {
  // Confirmation removes everything held against the game and forgets the digests of its folder. A
  // pause sets no wait and no failure, so the recording can be picked again in the next pass that
  // may upload.
  if (std::holds_alternative<up::Confirmed>(outcome)) {
    state.waits.erase(game);
    state.failures.erase(game);
    state.asks.erase(game);
    state.digests->forget(dir);
  } else if (auto* paused = std::get_if<up::Paused>(&outcome)) {
    log::info(log::kAppTarget, "recording upload paused between parts",
              {{"game_id", game}, {"parts_sent", paused->parts_sent}});
  } else if (auto* unconfirmed = std::get_if<up::NotConfirmed>(&outcome)) {
    retry_unconfirmed(state, game, *unconfirmed, then);
  } else if (auto* unknown = std::get_if<up::RetryLater>(&outcome)) {
    wait_for_unknown_game(state, game, *unknown, then);
  } else {
    // Outcomes without a branch of their own wait the usual retry time and do not count as
    // failures.
    state.waits[game] = then + kRecordingRetryS;
  }
}

}  // namespace

void apply_recording_upload(RecordingUploads& state, std::int64_t game, const fs::path& dir,
                            const RecordingUploadResult& result, std::int64_t then, bool match_running) {
  // The result has two layers: an empty one means the race was lost and the upload dropped, a
  // filled one holds either an API error or an outcome. A dropped upload leaves the state
  // untouched, so the game stays eligible.
  if (!result) {
    log::info(log::kAppTarget, "recording upload paused: the part in flight was dropped",
              {{"game_id", game}, {"match_running", match_running}});
  } else if (!*result) {
    hold_after_error(state, game, result->error(), then);
  } else {
    apply_upload_outcome(state, game, dir, **result, then);
  }
}

runtime::Task<RecordingUploadResult> upload_unless_match(
    runtime::Task<std::expected<recordings::UploadOutcome, api::ApiError>> upload, const RecordingUploadPeers& peers) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The side that finishes first cancels the other. Index 0 is the upload with its result;
  // anything else means uploads were stopped, even in the middle of a part, and the caller gets an
  // empty result.
  auto raced = co_await (runtime::detail::boxed(std::move(upload)) || until_uploads_stop(peers));
  if (raced.index() == 0) co_return RecordingUploadResult(std::move(std::get<0>(raced).value));
  co_return RecordingUploadResult();
}

runtime::Task<void> recording_upload_pass(RecordingUploads& state, const RecordingUploadPeers& peers) {
  const auto now = peers.clock->unix_seconds();
  // Checked before the sweep, so a paused or blocked pass does not touch the disk.
  if (now < state.pause_until || !peers.gates.uploads_allowed()) co_return;
  const auto known = peers.known_platforms();
  const auto recordings_dir = files::recordings_dir(peers.data_dir);

  auto sweep = runtime::blocking([recordings_dir] { return sweep_sent_footage(recordings_dir); });
  std::vector<recordings::SavedRecording> candidates;
  try {
    candidates = co_await std::move(sweep);
  } catch (const std::exception&) {
    candidates.clear();  // a failed sweep: nothing to pick in this pass
  }
  auto pick = next_recording_to_upload(candidates, state.waits, now, state.failures);
  if (!pick) co_return;
  const auto game = pick->recording.game_id;
  auto platform = clips::resolve_platform(pick->recording, known);
  if (!platform) {
    // Without this wait the same recording would be picked first in every pass and keep all those
    // behind it from being uploaded.
    state.waits[game] = now + kRecordingRetryS;
    co_return;
  }

  auto warm = runtime::blocking([cache = state.digests, recording = pick->recording, recordings_dir] {
    warm_part_digests(*cache, recording, recordings_dir);
  });
  try {
    co_await std::move(warm);
  } catch (const std::exception&) {
  }  // the upload hashes what is still missing itself
  // Only files inside the recordings tree are ever read for an upload: the index is outside input.
  recordings::PartHasher hasher = [cache = state.digests, recordings_dir](const fs::path& p) {
    // A path outside the tree yields no digest, and its file is not opened here.
    return files::path_within(p, recordings_dir) ? recordings::cached_part_hash(*cache, p) : std::nullopt;
  };
  // Lets the upload stop by itself between parts, which ends as a pause; the watcher in
  // upload_unless_match covers the time within a part.
  std::function<bool()> stop = [allowed = peers.gates.uploads_allowed] { return !allowed(); };
  auto upload = recordings::upload_recording(*peers.site, pick->dir, *platform, embed::kAppVersion, std::move(stop),
                                             std::move(hasher));
  auto result = co_await upload_unless_match(std::move(upload), peers);
  // Read again because an upload can take long: waits count from its end, not from the start of
  // the pass.
  const auto then = peers.clock->unix_seconds();
  const bool match_running = !result && peers.gates.in_game();
  apply_recording_upload(state, game, pick->dir, result, then, match_running);
}

runtime::Task<void> upload_recordings(RecordingUploadPeers peers) {
  // Lives in this coroutine's frame, as does the copy of peers. The lambda below refers to both,
  // which holds because the loop is awaited here to its end.
  RecordingUploads state;
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "recording upload pass failed",
                          .period = kRecordingUploadPeriod};
  auto loop = runtime::run_periodic(*peers.clock, std::move(every), [&] { return recording_upload_pass(state, peers); });
  co_await std::move(loop);
}

}  // namespace tvl::tasks
