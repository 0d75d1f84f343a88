#pragma once
// The recording index of one recorded game, `segments.json` in the game's folder under
// `recordings`: its footage files and gaps, the game clock and its readings, the moments and
// spans, the clips cut from it, and the marks of the work done after the game.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "recordings/clip.hpp"
#include "files/store_error.hpp"
#include "json/record.hpp"
#include "recordings/moment_records.hpp"

namespace tvl::recordings {

// Wall-clock times are Unix milliseconds; game times are seconds as 64-bit floats.

// One footage file of the recording.
struct Segment {
  std::string path;  // full path of "seg-<n>.mp4" in the game folder
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;

  bool operator==(const Segment&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("path", &Segment::path), json::field("startMs", &Segment::start_ms),
                      json::field("endMs", &Segment::end_ms)};
  }
};

// The game clock: wall-clock ms = game ms + offset_ms, once `synced`.
struct Clock {
  std::int64_t offset_ms = 0;
  bool synced = false;

  bool operator==(const Clock&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("offset_ms", &Clock::offset_ms), json::field("synced", &Clock::synced)};
  }
};

// One reading of the game clock during the game.
struct Anchor {
  std::int64_t wall_ms = 0;
  std::int64_t offset_ms = 0;  // wallMs minus the game time in ms at that reading

  bool operator==(const Anchor&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("wallMs", &Anchor::wall_ms), json::field("offsetMs", &Anchor::offset_ms)};
  }
};

// A gap in the footage reported by the recorder.
struct Hole {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;

  bool operator==(const Hole&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("startMs", &Hole::start_ms), json::field("endMs", &Hole::end_ms)};
  }
};

// A stretch of the game that one clip should show.
struct Span {
  double start = 0;  // game seconds
  double end = 0;
  std::vector<MomentKind> kinds;
  std::vector<std::int64_t> event_ids;  // Live Client event ids of its moments
  std::vector<MomentTag> tags;         // the site's decoded moments attached to it

  bool operator==(const Span&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("start", &Span::start), json::field("end", &Span::end),
                      json::field("kinds", &Span::kinds), json::field("eventIds", &Span::event_ids),
                      json::field_omit_empty("tags", &Span::tags)};
  }
};

struct GameRecording {
  std::string platform_id;  // empty while unknown
  std::int64_t game_id = 0;  // names the game folder
  std::vector<Segment> segments;  // footage on disk, in recording order
  Clock clock;                    // the game clock's offset from the wall clock, set at the finish
  std::vector<Span> spans;        // the stretches the clips show, from the live moments or the site's
  std::vector<recordings::Clip> clips;  // in the order they were added
  std::vector<MomentRec> moments;  // the game's moments as the live polls saw them
  bool cutting = false;            // a cut pass is under way, or owed again after a failed one
  std::uint32_t cut_tries = 0;     // cut passes that failed
  bool awaiting_moments = false;  // finished, waiting for the site's decoded moments
  std::int64_t ended_ms = 0;      // the wall clock when the recording was finished
  bool recording = false;  // the live-game recorder still records into this folder
  std::vector<std::string> server_deletes;  // site ids of uploaded clips to delete there
  std::uint32_t live_tries = 0;       // the live cuts that failed
  std::vector<Anchor> clock_anchors;  // the game clock's readings against the wall clock
  std::vector<Segment> cut_from;  // the segment list as it was when the footage was deleted
  std::vector<Hole> holes;        // stretches of the recording without frames
  bool footage_confirmed = false;  // the site holds the whole recording
  std::vector<std::uint32_t> uploaded_parts;  // the segment numbers the site has taken

  bool operator==(const GameRecording&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    using json::field_omit_empty;
    using json::field_or_default;
    return std::tuple{field("platformId", &GameRecording::platform_id),
                      field("gameId", &GameRecording::game_id),
                      field("segments", &GameRecording::segments),
                      field("clock", &GameRecording::clock),
                      field("spans", &GameRecording::spans),
                      field_or_default("clips", &GameRecording::clips),
                      field_or_default("moments", &GameRecording::moments),
                      field_or_default("cutting", &GameRecording::cutting),
                      field_or_default("cutTries", &GameRecording::cut_tries),
                      field_or_default("awaitingMoments", &GameRecording::awaiting_moments),
                      field_or_default("endedMs", &GameRecording::ended_ms),
                      field_or_default("recording", &GameRecording::recording),
                      field_omit_empty("serverDeletes", &GameRecording::server_deletes),
                      field_or_default("liveTries", &GameRecording::live_tries),
                      field_omit_empty("clockAnchors", &GameRecording::clock_anchors),
                      field_omit_empty("cutFrom", &GameRecording::cut_from),
                      field_omit_empty("holes", &GameRecording::holes),
                      field_or_default("footageConfirmed", &GameRecording::footage_confirmed),
                      field_omit_empty("uploadedParts", &GameRecording::uploaded_parts)};
  }
};

// The record of a game the live-game recorder arms for: nothing known yet but its id.
GameRecording new_recording(std::int64_t game_id);

using files::StoreError;
using files::store_error_display;

// The written form: indented by two spaces, members in declared order. A segment or clip path
// that is not valid UTF-8 (under a data folder named so) is written as its file name, for
// `place_file_names`; fails when that name is not valid UTF-8 either, since such a path cannot
// be read back as the same file.
std::expected<std::string, StoreError> recording_text(const GameRecording& recording);
// After reading the index of `game_dir` (a folder of the recordings folder): a path written as a
// bare file name names that file in the game's folder, or for a clip in the clips folder beside
// the recordings folder.
void place_file_names(GameRecording& recording, const std::filesystem::path& game_dir);
// The clips folder beside the recordings folder that holds `game_dir`.
std::filesystem::path clips_folder_of(const std::filesystem::path& game_dir);
// Wall-clock times an index may hold: up to the last millisecond of the year 9999 either side of
// 1970. No clock gives a time beyond, and sums and differences of two such times stay far inside
// 64 bits.
inline constexpr std::int64_t kMaxIndexTimeMs = 253'402'300'799'999;
constexpr bool index_time_in_range(std::int64_t ms) { return ms >= -kMaxIndexTimeMs && ms <= kMaxIndexTimeMs; }

// The record, or why the text is none: the first reading rule it breaks anywhere (a later
// version's member or value included), or a wall-clock time beyond `kMaxIndexTimeMs`.
std::expected<GameRecording, std::string> read_recording(std::string_view text);
// The record, or none when `read_recording` finds none.
std::optional<GameRecording> parse_recording(std::string_view text);

}  // namespace tvl::recordings
