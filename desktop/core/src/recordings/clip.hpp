#pragma once
// One clip of a recording as its recording index keeps it, the names of its files in the `clips`
// folder, the two forms of clip ids, and the row the clip list shows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "recordings/moment_records.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

// One stretch of the clip file and the game time it shows.
struct Run {
  double file_s = 0;  // offset inside the clip file, seconds
  double game_s = 0;  // game time at that offset, seconds
  double dur_s = 0;

  bool operator==(const Run&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("fileS", &Run::file_s), json::field("gameS", &Run::game_s),
                      json::field("durS", &Run::dur_s)};
  }
};

// What the clip file actually shows, in game time.
struct Shown {
  double start_s = 0;
  double end_s = 0;
  double media_s = 0;  // length of the file's media, seconds
  std::vector<Run> time_map;

  bool operator==(const Shown&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("startS", &Shown::start_s), json::field("endS", &Shown::end_s),
                      json::field("mediaS", &Shown::media_s), json::field("timeMap", &Shown::time_map)};
  }
};

struct Clip {
  std::string id;    // unique within its recording
  std::string path;  // the video file in the `clips` folder
  double start_s = 0;  // the stretch of the game the clip was cut for, game seconds
  double end_s = 0;
  std::vector<MomentKind> kinds;
  std::uint64_t size = 0;  // bytes of the video file
  bool uploaded = false;
  std::optional<std::string> request_id;  // the coach request it was cut for
  bool deleted = false;                  // deleted by the member on this PC
  std::optional<std::string> server_id;   // the site's id, set with `uploaded`
  std::vector<MomentTag> tags;
  bool link_owed = false;  // tags added after upload that the site has not been told of
  std::optional<std::string> superseded_by;
  std::optional<Shown> shown;
  bool partial = false;  // the footage falls short of the wanted window

  bool operator==(const Clip&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    using json::field_omit_empty;
    using json::field_or_default;
    using json::field_skip_empty;
    return std::tuple{field("id", &Clip::id),
                      field("path", &Clip::path),
                      field("startS", &Clip::start_s),
                      field("endS", &Clip::end_s),
                      field("kinds", &Clip::kinds),
                      field("size", &Clip::size),
                      field_or_default("uploaded", &Clip::uploaded),
                      field("requestId", &Clip::request_id),
                      field_or_default("deleted", &Clip::deleted),
                      field("serverId", &Clip::server_id),
                      field_omit_empty("tags", &Clip::tags),
                      field_or_default("linkOwed", &Clip::link_owed),
                      field_skip_empty("supersededBy", &Clip::superseded_by),
                      field_skip_empty("shown", &Clip::shown),
                      field_omit_empty("partial", &Clip::partial)};
  }
};

// The id of a clip cut from a span: "<game id>-<span start in tenths of a second>" (123-654).
std::string span_clip_id(std::int64_t game_id, double span_start_s);
// The id of a clip cut for a coach request: "req-<request id>".
std::string request_clip_id(std::string_view request_id);

// Whether a clip id can name a file in the `clips` folder: letters, digits, '-' and '_' only, at
// most 128 bytes. Request ids come from the site, so no id may reach a path unchecked.
bool is_file_safe_clip_id(std::string_view id);
// The clip's video, "<id>.mp4" in the `clips` folder; none for an id that is not file-safe.
std::optional<fs::path> clip_video_path(const fs::path& clips_dir, std::string_view id);
// The clip's picture: its video path with the extension "jpg".
fs::path clip_picture_path(const fs::path& video);

// One clip as the clip list shows it.
struct ClipRow {
  std::string id;
  std::int64_t game_id = 0;
  double start_s = 0;
  double end_s = 0;
  std::vector<MomentKind> kinds;
  std::uint64_t size = 0;
  bool uploaded = false;
  bool requested = false;  // cut for a coach request
  bool deleted = false;
  std::string path;

  bool operator==(const ClipRow&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("id", &ClipRow::id),         field("gameId", &ClipRow::game_id),
                      field("startS", &ClipRow::start_s), field("endS", &ClipRow::end_s),
                      field("kinds", &ClipRow::kinds),   field("size", &ClipRow::size),
                      field("uploaded", &ClipRow::uploaded), field("requested", &ClipRow::requested),
                      field("deleted", &ClipRow::deleted),   field("path", &ClipRow::path)};
  }
};

ClipRow clip_row(const Clip& clip, std::int64_t game_id);

}  // namespace tvl::recordings
