#pragma once
// The capture outcome of each ranked game: a flat record of how recording it went, the tracker
// the live-game task keeps while the game runs, the file `recording-reports.json` holding closed
// outcomes until their reports are sent, and the report body built from an outcome.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/recorder_stats.hpp"
#include "files/store_error.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

namespace tvl::capture {

namespace fs = std::filesystem;

inline constexpr std::string_view kOutcomeFile = "recording-reports.json";


struct CaptureOutcome {
  std::string kind;  // "recording"
  std::string app_version;
  std::string os;
  std::string pc;
  std::string stage;  // "" open, "ended", "finished"
  std::optional<std::int64_t> queue_id;
  std::optional<double> game_s;
  bool enabled = false;
  std::string quality;
  std::string profile;
  std::optional<std::uint8_t> window_mode;
  std::optional<Size> game_size;
  std::optional<Size> capture_size;
  bool armed = false;
  bool fullscreen = false;
  std::uint32_t capture_tries = 0;
  bool capture_started = false;
  std::optional<std::string> capture_path;  // "gpu" or "library"
  std::optional<std::string> start_error;
  std::optional<std::string> last_start_error;
  std::uint64_t frames_arrived = 0;
  std::uint64_t frames_taken = 0;
  std::uint64_t slots = 0;
  std::uint64_t frames_failed = 0;
  std::uint64_t segments_closed = 0;
  std::uint64_t holes = 0;
  std::uint64_t hole_ms = 0;
  std::optional<double> capture_s;
  std::optional<std::string> encoder_in_use;
  std::optional<std::string> recorder_error;
  std::vector<std::string> states;  // without repeats, at most kMaxStates
  std::optional<double> game_fps;
  std::optional<double> repeats;
  bool stepped_down = false;
  std::string end_reason;
  std::uint32_t live_spans = 0;
  std::uint32_t segments_kept = 0;
  std::uint32_t clips_cut = 0;
  std::uint32_t clips_sent = 0;
  std::optional<std::string> no_clip_why;
  std::optional<std::string> upload_error;

  bool operator==(const CaptureOutcome&) const = default;
  static constexpr auto json_fields() {
    using json::field_or_default;
    using O = CaptureOutcome;
    return std::tuple{
        field_or_default("kind", &O::kind), field_or_default("appVersion", &O::app_version),
        field_or_default("os", &O::os), field_or_default("pc", &O::pc), field_or_default("stage", &O::stage),
        field_or_default("queueId", &O::queue_id), field_or_default("gameS", &O::game_s),
        field_or_default("enabled", &O::enabled), field_or_default("quality", &O::quality),
        field_or_default("profile", &O::profile), field_or_default("windowMode", &O::window_mode),
        field_or_default("gameSize", &O::game_size), field_or_default("captureSize", &O::capture_size),
        field_or_default("armed", &O::armed), field_or_default("fullscreen", &O::fullscreen),
        field_or_default("captureTries", &O::capture_tries), field_or_default("captureStarted", &O::capture_started),
        field_or_default("capturePath", &O::capture_path), field_or_default("startError", &O::start_error),
        field_or_default("lastStartError", &O::last_start_error),
        field_or_default("framesArrived", &O::frames_arrived), field_or_default("framesTaken", &O::frames_taken),
        field_or_default("slots", &O::slots), field_or_default("framesFailed", &O::frames_failed),
        field_or_default("segmentsClosed", &O::segments_closed), field_or_default("holes", &O::holes),
        field_or_default("holeMs", &O::hole_ms), field_or_default("captureS", &O::capture_s),
        field_or_default("encoderInUse", &O::encoder_in_use), field_or_default("recorderError", &O::recorder_error),
        field_or_default("states", &O::states), field_or_default("gameFps", &O::game_fps),
        field_or_default("repeats", &O::repeats), field_or_default("steppedDown", &O::stepped_down),
        field_or_default("endReason", &O::end_reason), field_or_default("liveSpans", &O::live_spans),
        field_or_default("segmentsKept", &O::segments_kept), field_or_default("clipsCut", &O::clips_cut),
        field_or_default("clipsSent", &O::clips_sent), field_or_default("noClipWhy", &O::no_clip_why),
        field_or_default("uploadError", &O::upload_error)};
  }
};

struct OutcomeEntry {
  std::int64_t game_id = 0;
  std::int64_t at_ms = 0;
  CaptureOutcome outcome;

  bool operator==(const OutcomeEntry&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("gameId", &OutcomeEntry::game_id),
                      json::field_or_default("atMs", &OutcomeEntry::at_ms),
                      json::field_or_default("outcome", &OutcomeEntry::outcome)};
  }
};

// The whole of `recording-reports.json`.
struct Outbox {
  std::vector<OutcomeEntry> pending;  // reports not sent yet, oldest first
  std::vector<OutcomeEntry> ended;    // closed outcomes of the latest games, one per game

  bool operator==(const Outbox&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("pending", &Outbox::pending),
                      json::field_or_default("ended", &Outbox::ended)};
  }
};

inline constexpr std::size_t kMaxOutboxEntries = 8;
inline constexpr std::size_t kMaxStates = 16;
inline constexpr std::size_t kMaxStateChars = 40;
inline constexpr std::int64_t kOutcomeMaxAgeMs = 604'800'000;  // 7 days
inline constexpr std::size_t kReportBatch = 3;

// The process-wide lock over `recording-reports.json`, held from load to the end of save.
std::mutex& outcome_file_lock();

// Never fails: an unreadable or malformed file is an empty outbox.
Outbox load_outcomes(const fs::path& file);
// The compact written form, then a write to "recording-reports.tmp" and a rename.
std::string outcomes_text(const Outbox& outbox);
std::expected<void, files::StoreError> save_outcomes(const Outbox& outbox, const fs::path& file);
// Loads the outbox under its lock, lets `edit` change it and saves it, still under the lock.
std::expected<void, files::StoreError> edit_outcomes(const fs::path& file, const std::function<void(Outbox&)>& edit);

void record_outcome(Outbox& outbox, std::int64_t game_id, std::int64_t at_ms, const CaptureOutcome& outcome);
void forget_outcome(std::vector<OutcomeEntry>& list, const OutcomeEntry& entry);
std::optional<CaptureOutcome> finish_outcome(const Outbox& outbox, std::int64_t game_id, std::uint32_t clips_cut,
                                             std::uint32_t clips_sent, std::optional<std::string> no_clip_why,
                                             std::optional<std::string> upload_error);
// Drops entries older than `kOutcomeMaxAgeMs`; answers copies of the first left, `kReportBatch` at most.
std::vector<OutcomeEntry> prune_old_outcomes(std::vector<OutcomeEntry>& list, std::int64_t now_ms);


// The start of a new game's outcome (texts already cleaned for reports).
struct OutcomeStart {
  std::string app_version;
  std::string os;
  std::string pc;
  std::string quality;
  std::string profile;
  std::optional<std::string> game_cfg;  // the game's game.cfg, none when unreadable
  std::int64_t game_id = 0;
  std::int64_t queue_id = 0;
  bool enabled = false;  // the `recording` setting
};

// Held by the live-game task for as long as it runs.
struct OutcomeTracker {
  std::int64_t game_id = 0;
  std::optional<CaptureOutcome> open;
  RecorderStats base;  // counters of this game's recorder runs that ended
  RecorderStats last;  // latest statistics of the current run
};

using ClosedOutcome = std::pair<std::int64_t, CaptureOutcome>;

std::optional<ClosedOutcome> new_outcome(OutcomeTracker& tracker, const OutcomeStart& start);
std::optional<ClosedOutcome> outcome_stage(OutcomeTracker& tracker, std::string_view reason);
// The member's profile folder and account name, masked in report texts.
struct ReportMask {
  std::optional<std::string> profile;
  std::optional<std::string> user;
};
// A recorder state: "capturing" for any frame rate, else the cleaned text's first 40 characters
// (an error text can name a file in the member's folder).
void note_state(OutcomeTracker& tracker, std::string_view state, const ReportMask& mask);
// One capture start attempt: the path name ("gpu", "library") or the error text.
void note_start(OutcomeTracker& tracker, const std::expected<std::string, std::string>& result);
void note_stats(OutcomeTracker& tracker, const RecorderStats& stats, const std::optional<std::string>& encoder,
                const std::optional<std::string>& error);
// A recorder run replaced within the game: `last` joins `base`.
void fold_last_run(OutcomeTracker& tracker);
// Adds a finished run's capture seconds to `capture_s`, rounded to 0.1 s.
void add_capture_seconds(OutcomeTracker& tracker, double seconds);

// The first number given for `key` ("Width=") on a trimmed line of a config text.
std::optional<std::uint32_t> cfg_number(std::string_view text, std::string_view key);
// The number after "WindowMode=", 0 to 255.
std::optional<std::uint8_t> cfg_window_mode(std::string_view text);

// The report body: every member in ascending name order, none and non-finite floats as null.
std::expected<json::Json, std::string> capture_report_json(const CaptureOutcome& outcome);

// Control characters (U+0000–U+001F, U+007F–U+009F) become spaces, white space is trimmed at both
// ends, the profile folder and the account name are masked, and the first 200 characters are
// kept. Invalid UTF-8 is replaced first. Never fails.
std::string clean_report_text(std::string_view text, const std::optional<std::string>& profile,
                              const std::optional<std::string>& user);

}  // namespace tvl::capture

namespace tvl::json {

template <>
struct Codec<media::Size> {
  static bool read(const Json& j, media::Size& out, std::string& err, std::string_view path);
  static OrderedJson write(const media::Size& v);
};

}  // namespace tvl::json
