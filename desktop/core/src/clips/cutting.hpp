#pragma once
// The clip cutting jobs: a pass over a recording's planned clips on a private copy merged with
// what other tasks saved meanwhile, the clips cut at once from the live moments after a game, and
// the clips coaches ask for on the site. All blocking; no render runs under the store lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "clips/timing.hpp"
#include "api/records.hpp"
#include "recordings/index.hpp"

namespace tvl::clips {

namespace fs = std::filesystem;

// A recording's cutting passes stop being retried after this many failed ones.
inline constexpr std::uint32_t kMaxCutTries = 3;
// A requested clip covers at most this much game time, and needs half of its window recorded.
inline constexpr double kMaxRequestedS = 60;
inline constexpr std::size_t kMaxRequestIdBytes = 64;

using StopCheck = std::function<bool()>;

struct CutPass {
  std::vector<std::string> errors;  // "<clip id>: <failure text>"
  bool stopped = false;
};

struct LiveCutResult {
  std::vector<std::string> errors;
  std::uint32_t cut = 0;
  std::uint32_t skipped = 0;  // plans passed over because the stop check said stop
  bool operator==(const LiveCutResult&) const = default;
};

// One pass over the recording's plans (the caller's copy, changed in place); keeps `cutting` and
// `cutTries`. Answers the error lines.
std::vector<std::string> cut_recording_clips(GameRecording& recording, const fs::path& game_dir,
                                             const fs::path& clips_dir, const Cutter& cutter, const StopCheck& stop);
// Under the store lock: folds what was saved meanwhile (uploads, deletions, parts) into the copy
// and saves the copy.
void merge_saved_recording(GameRecording& recording, const fs::path& game_dir);
// Cuts the plans that have no clip yet and appends the clips; saves nothing.
CutPass cut_planned_clips(GameRecording& recording, const fs::path& clips_dir, const Cutter& cutter,
                          const StopCheck& stop);
// Marks clips whose successor is on disk deleted: the site's copy is queued in `serverDeletes`,
// a copy the site never had loses its files.
void retire_superseded_clips(GameRecording& recording);
// Right after a game: cuts the planned clips of the live moments, saving each at once.
LiveCutResult cut_live_clips(const fs::path& game_dir, const fs::path& clips_dir, const Cutter& cutter,
                             const StopCheck& stop);

// Whether a request id from the site may name a clip file: 1 to 64 of [A-Za-z0-9_-].
bool is_request_id_acceptable(std::string_view id);
// The clip of one request on a recording, appended to its clips; none when there is nothing to
// do, or the failure's text. Saves nothing and takes no lock.
std::expected<std::optional<recordings::Clip>, std::string> cut_requested_clip(GameRecording& recording,
                                                                   const fs::path& clips_dir,
                                                                   const std::string& request_id, double start_s,
                                                                   double end_s, const Cutter& cutter);
// Every request against the saved recordings, stopping before the next cut once `stop` says so;
// each recording that got clips is reloaded under the store lock and saved with them. Answers the
// number cut.
std::uint32_t requested_clips_job(const fs::path& recordings_dir, const fs::path& clips_dir,
                                  const std::vector<api::ClipRequest>& requests, const Cutter& cutter,
                                  const StopCheck& stop);

}  // namespace tvl::clips
