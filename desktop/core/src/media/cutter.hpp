#pragma once
// The clip cutter: stretches of segment files joined, trimmed at the exact frame and re-encoded
// into one MP4 file of the fixed clip profile (1280x720 H.264 at 2,500,000 bit/s). The only place
// clip video is made.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/input.hpp"

namespace tvl::media {

// One stretch of one segment file, in milliseconds from the start of its media.
struct CutPiece {
  std::filesystem::path path;
  std::int64_t file_start_ms = 0;
  std::int64_t file_end_ms = 0;
  bool operator==(const CutPiece&) const = default;
};

inline constexpr int kClipWidth = 1280;
inline constexpr int kClipHeight = 720;
inline constexpr std::int64_t kClipBitrate = 2'500'000;
inline constexpr std::string_view kNoFootageText = "no footage for this moment";
inline constexpr std::string_view kMediaErrorPrefix = "windows media: ";

// A failed render: no message when there was nothing to cut.
struct RenderError {
  std::optional<std::string> message;
};

// Every input is opened before the output is touched; the file is written beside the output under
// a name of this render's own and renamed over it only once complete and flushed, so a failure at
// any step leaves an older file as it was.
// Answers the absolute output path.
std::expected<std::filesystem::path, RenderError> render_pieces(const std::vector<CutPiece>& pieces,
                                                               const std::filesystem::path& output,
                                                               const MediaLimits& limits = {});

// render_pieces with the clip jobs' failure texts: "no footage for this moment", or
// "windows media: " and the detail.
std::expected<std::string, std::string> cut_clip(const std::vector<CutPiece>& pieces,
                                                 const std::filesystem::path& output);

}  // namespace tvl::media
