#pragma once
// The recording upload task: one finished recording per pass sent to the site in parts while
// uploads are allowed, with per-game waits and failure counts in memory, the upload dropped the
// moment a game starts, and the footage the site holds in full swept from the disk.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "api/error.hpp"
#include "clips/store.hpp"
#include "clips/upload.hpp"
#include "recordings/manifest.hpp"
#include "recordings/store.hpp"
#include "recordings/upload.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/activity.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::tasks {

inline constexpr std::chrono::seconds kRecordingUploadPeriod{30};
// How often the watcher beside an upload asks whether uploads are still allowed.
inline constexpr std::chrono::seconds kUploadWatchTick{1};
// A recording without a known server, or with nothing to send, is looked at again this much later.
inline constexpr std::int64_t kRecordingRetryS = 600;
// The site not knowing the game yet: waits double from the site's retry time (held to these
// bounds), and after this many such answers the recording is left alone.
inline constexpr std::int64_t kGameUnknownMinWaitS = 30;
inline constexpr std::int64_t kGameUnknownMaxWaitS = 3'600;
inline constexpr std::uint32_t kGameUnknownMaxAsks = 12;
inline constexpr std::int64_t kRateLimitMaxWaitS = 86'400;

// What the task reaches: the data folder's recordings, the clock, the site, the gates (whether
// uploads are allowed, whether a game runs) and the games the sync knows with their platforms.
struct RecordingUploadPeers {
  std::filesystem::path data_dir;
  runtime::Clock* clock = nullptr;
  std::shared_ptr<api::Api> site;
  state::Gates gates;
  std::function<clips::KnownPlatforms()> known_platforms;  // never waits for the sync loop
};

// The task's state, in memory only.
struct RecordingUploads {
  std::int64_t pause_until = 0;                    // Unix seconds; no pass works before it
  std::map<std::int64_t, std::int64_t> waits;      // game id -> Unix seconds
  std::map<std::int64_t, std::uint32_t> failures;  // game id -> count
  std::map<std::int64_t, std::uint32_t> asks;      // game id -> "game not known yet" answers
  std::shared_ptr<recordings::PartHashCache> digests = std::make_shared<recordings::PartHashCache>();
};

// One upload's result; none when uploads stopped being allowed while it ran (it was dropped).
using RecordingUploadResult = std::optional<std::expected<recordings::UploadOutcome, api::ApiError>>;

// How an error holds the uploads: for how long, whether every upload or this recording only, and
// what it does to the failure count.
struct UploadErrorWait {
  std::int64_t wait_s = 0;
  bool every_upload = false;
  bool left_alone = false;    // the failure count goes to the limit
  bool count_failure = false;  // the failure count goes up by one
  bool operator==(const UploadErrorWait&) const = default;
};
UploadErrorWait upload_error_wait(const api::ApiError& error);

// The upload candidates, oldest first: saved recordings not being recorded, not yet confirmed by
// the site, with at least one segment file of more than 0 bytes. Drops the footage the site holds
// in full first. A job for the blocking pool.
std::vector<recordings::SavedRecording> sweep_sent_footage(const std::filesystem::path& recordings_dir);

// Applies one result to the state at `then` (Unix seconds) and logs what it means. `match_running`
// is only read for a dropped upload.
void apply_recording_upload(RecordingUploads& state, std::int64_t game_id, const std::filesystem::path& dir,
                            const RecordingUploadResult& result, std::int64_t then, bool match_running);

// Runs the upload beside a watcher that asks `uploads_allowed` at once and then every tick; the
// upload is abandoned where it stands as soon as the answer is no.
runtime::Task<RecordingUploadResult> upload_unless_match(
    runtime::Task<std::expected<recordings::UploadOutcome, api::ApiError>> upload, const RecordingUploadPeers& peers);

// One pass of the task: at most one recording uploaded.
runtime::Task<void> recording_upload_pass(RecordingUploads& state, const RecordingUploadPeers& peers);

// The task: a pass every period, for the life of the program.
runtime::Task<void> upload_recordings(RecordingUploadPeers peers);

}  // namespace tvl::tasks
