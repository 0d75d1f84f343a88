#pragma once
// The clip upload round: in every round the site deletions the recordings ask for, the due clip
// deletions, the footage housekeeping now and then, and, while uploads are allowed, a batch of
// clips sent side by side (or one sent clip's tags) with the progress counters the pages show.
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clips/peers.hpp"
#include "clips/store.hpp"
#include "clips/upload.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "state/activity.hpp"
#include "state/settings.hpp"
#include "state/status.hpp"

namespace tvl::platform {
class System;
}
namespace tvl::shell {
class Shell;
}

namespace tvl::tasks {

using state::Status;

inline constexpr std::chrono::seconds kClipRoundPeriod{20};
// After a round that sent or tagged a clip, so a backlog drains round after round.
inline constexpr std::chrono::milliseconds kClipRoundBacklogPeriod{200};
inline constexpr std::int64_t kHousekeepingEveryS = 1'800;
inline constexpr std::uint32_t kAtOnceStart = 4;
inline constexpr std::uint32_t kAtOnceMax = 8;
// Throughput changes smaller than this share leave `at_once` as it is.
inline constexpr double kThroughputStep = 0.1;
// Wait-list value of a clip that is not offered again while the program runs.
inline constexpr std::int64_t kNeverAgain = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kTagRetryS = 600;
inline constexpr std::int64_t kServerUnknownRetryS = 300;
inline constexpr std::int64_t kClipSignedOutRetryS = 1'800;
inline constexpr std::int64_t kClipRetryBaseS = 120;
inline constexpr std::int64_t kClipRetryCapS = 3'600;

// What the round reaches: the pages, the system (the user's names masked out of the error it
// keeps), the clips' own peers (the data folder, the clock, the site, the deletions, the owed
// marks, the sign-in check, the games the sync knows), the progress counters of the status, the
// settings, the last clip error and the gates.
struct ClipRoundPeers {
  shell::Shell* shell = nullptr;
  const platform::System* system = nullptr;
  clips::ClipPeers clips;
  std::shared_ptr<runtime::Locked<Status>> status;
  std::shared_ptr<const runtime::Locked<state::Settings>> settings;
  std::shared_ptr<runtime::Locked<std::optional<std::string>>> last_clip_error;
  state::Gates gates;
};

// The round's state, in memory only. Its times are the clock's steady seconds, so a wall clock set
// back or forward neither holds a retry nor brings it forward.
struct ClipRound {
  std::map<std::string, std::int64_t> waits;      // clip id -> steady seconds
  std::map<std::string, std::uint32_t> failures;  // clip id -> failed attempts
  std::set<std::int64_t> announced;               // games whose first sent clip was logged
  std::set<std::string> sent_this_round;
  std::optional<std::int64_t> last_housekeeping;  // none: not yet in this run
  std::int64_t uploads_not_before = 0;
  std::uint32_t at_once = kAtOnceStart;
  double last_throughput = 0;  // bytes per second of the last full batch
};

// Whether a row is offered for upload now (`now` in the round's steady seconds, as below).
bool clip_upload_due(const clips::ClipListEntry& row, const std::map<std::string, std::int64_t>& waits,
                     std::int64_t now);
// The due rows in sending order, and the batch taken from them: one clip while busy work runs,
// else the first `at_once`.
std::vector<clips::ClipListEntry> due_clips(const std::vector<clips::ClipListEntry>& rows,
                                            const std::map<std::string, std::int64_t>& waits, std::int64_t now);
std::vector<clips::ClipListEntry> clip_batch(const std::vector<clips::ClipListEntry>& due, bool busy,
                                             std::uint32_t at_once);
// The first row owing the site its tags whose wait has passed.
std::optional<std::string> next_clip_to_tag(const std::vector<clips::ClipListEntry>& rows,
                                            const std::map<std::string, std::int64_t>& waits, std::int64_t now);

// The rows that can still be sent: not uploaded, not retired, within the size limit and not put
// off for good. Only these count in the progress, so a clip that can never go holds nothing.
std::uint64_t sendable_clips(const std::vector<clips::ClipListEntry>& rows,
                             const std::map<std::string, std::int64_t>& waits);
// Moves `clipsTotal`/`clipsSent` on for `pending` sendable clips; true when they changed.
bool count_pending_clips(Status& status, std::uint64_t pending);

// Seconds before a failed clip is offered again (the `n`th failure); none: never in this run.
// Rate limits are handled by the round, not here.
std::optional<std::int64_t> clip_retry_delay(const clips::ClipError& error, std::uint32_t n);

// After a batch without busy work: halves after a failure, else follows the throughput of a full
// batch up or down by one, between 1 and the maximum.
void adapt_at_once(ClipRound& round, std::uint32_t clips, std::uint32_t failed, double throughput);

// Sends one clip (register, storage PUT without the member's token, confirm, mark sent).
runtime::Task<std::expected<void, clips::ClipError>> clip_upload_job(std::string clip_id, clips::KnownPlatforms known,
                                                                     clips::ClipPeers peers);

// One round; answers the pause before the next.
runtime::Task<runtime::Duration> clip_upload_pass(ClipRound& round, const ClipRoundPeers& peers);

// The task: rounds for the life of the program, the first one period after the start.
runtime::Task<void> clip_upload_round(ClipRoundPeers peers);

}  // namespace tvl::tasks
