/*
 * Forms clip ids, lets only file-safe ones become video paths, and flattens a clip into its list
 * row.
 */
#include "recordings/clip.hpp"

#include "recordings/game_time.hpp"
#include "text/ascii.hpp"

namespace tvl::recordings {

namespace {
constexpr std::size_t kMaxClipIdBytes = 128;
}

std::string span_clip_id(std::int64_t game_id, double span_start_s) {
  // `clips_on_disk` rebuilds this id from a file's name and skips the file on a mismatch.
  return std::to_string(game_id) + "-" + std::to_string(seconds_to_tenths(span_start_s));
}

// The prefix takes 4 of the 128 bytes, so a request id over 124 gets no video path.
std::string request_clip_id(std::string_view request_id) { return "req-" + std::string(request_id); }

bool is_file_safe_clip_id(std::string_view id) { return text::is_plain_id(id, kMaxClipIdBytes); }

std::optional<fs::path> clip_video_path(const fs::path& clips_dir, std::string_view id) {
  if (!is_file_safe_clip_id(id)) return std::nullopt;
  return clips_dir / (std::string(id) + ".mp4");
}

fs::path clip_picture_path(const fs::path& video) {
  fs::path p = video;
  p.replace_extension("jpg");
  return p;
}

ClipRow clip_row(const Clip& clip, std::int64_t game_id) {
  // Filled by position: keep the order of `ClipRow`'s fields, as swapped neighbours of one type
  // still compile.
  return {clip.id,   game_id,       clip.start_s,  clip.end_s, clip.kinds, clip.size, clip.uploaded,
          clip.request_id.has_value(), clip.deleted, clip.path};
}

}  // namespace tvl::recordings
