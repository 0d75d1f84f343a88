#pragma once
// Which footage goes: across all recordings under the member's disk budget, inside the game being
// recorded, once the site holds a recording, and which clip files the old-clip clean-up removes.
// Every deletion keeps the recording indexes in step with what is left on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "recordings/catalogue.hpp"
#include "recordings/clip.hpp"
#include "recordings/index.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

// Footage the site already holds sorts this much older, so it is always taken first.
inline constexpr std::int64_t kConfirmedHeadStartMs = 2'147'483'647'000;
// In-game trim: only footage this old, and this far before and after every moment.
inline constexpr std::int64_t kTrimMinAgeMs = 90'000;
inline constexpr std::int64_t kTrimBeforeMomentMs = 35'000;
inline constexpr std::int64_t kTrimAfterMomentMs = 15'000;

struct BudgetCandidate {
  fs::path dir;
  std::uint64_t bytes = 0;
  std::int64_t sort_ms = 0;  // the recording's own time, so writing its index never makes it newer
  bool footage = true;       // false once its index lists no segment: it never takes a kept place
  // Its index is there but cannot be read: what the record says of the footage (in use, sent)
  // is not known until it is rebuilt, so it counts towards the total and is never trimmed.
  bool unread = false;
  bool operator==(const BudgetCandidate&) const = default;
};

// The budget in bytes of the `segmentBudgetGb` setting, clamped to 2..20 GiB.
inline constexpr std::uint64_t kBytesPerGiB = 1ull << 30;
std::uint64_t budget_bytes(std::uint32_t budget_gb);

// Deletes the segment files of the oldest finished folders until the total fits, always keeping
// the newest that still has footage; folders being recorded, awaiting moments or cut are left
// out, and a folder whose index is there but unreadable is counted but never trimmed. The folders
// are chosen by what the catalogue knows of them; a victim's index is read again under the lock.
// Answers the trimmed folders, oldest first, and counts the deleted segment files into
// `segments_deleted` when given.
std::vector<fs::path> trim_for_budget(const fs::path& recordings_dir, std::uint64_t budget,
                                      std::size_t* segments_deleted = nullptr);
// The candidates to trim, oldest first, until the total fits; the newest `keep` with footage stay.
std::vector<BudgetCandidate> folders_to_trim(std::vector<BudgetCandidate> candidates, std::uint64_t budget,
                                             std::size_t keep);
// Where a recording sorts for the budget: when it ended, else when its first segment started.
std::int64_t budget_time(const RecordingFacts& recording);
// The bytes of every game folder's own files, as the catalogue knows them.
std::uint64_t recordings_usage(const fs::path& recordings_dir);

// Positions of the segments that ended before now - min_age and touch no moment's window.
std::vector<std::size_t> segments_to_trim(const std::vector<Segment>& segments, std::int64_t now_ms,
                                          std::int64_t min_age_ms, const std::vector<std::int64_t>& moments_ms,
                                          std::int64_t before_ms, std::int64_t after_ms);

// Deletes the listed segment files and moves the list to `cut_from`; the caller saves. A listed
// path outside `recordings_dir` (the index is outside input) is never deleted.
std::size_t drop_footage(GameRecording& recording, const fs::path& recordings_dir);
// Whether the site holds the footage and nothing here needs it any more.
bool footage_done(const GameRecording& recording);
// Drops the footage of every recording `footage_done` allows; answers how many.
std::size_t drop_sent_footage(const fs::path& recordings_dir);

// Whether a clip's file should go: nothing on disk, or uploaded and older than `max_age_ms`, or
// uploaded and `drop_uploaded`.
bool clip_expired(const recordings::Clip& clip, std::int64_t now_ms, std::int64_t max_age_ms, bool drop_uploaded);
// The same from what is known of the file: whether it is a regular file, and its last write (none
// when it cannot be told).
bool clip_file_expired(bool uploaded, bool regular_file, std::optional<std::int64_t> written_ms, std::int64_t now_ms,
                       std::int64_t max_age_ms, bool drop_uploaded);

}  // namespace tvl::recordings
