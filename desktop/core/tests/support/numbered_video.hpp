#pragma once
// Small video fixtures made with the ffmpeg program, whose pictures carry their own frame number
// (eight black or white stripes, one bit each), and the reader of those numbers back from a clip
// or a picture.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvl::test {

struct NumberedVideo {
  std::uint32_t first = 0;   // number of the first frame
  std::uint32_t frames = 60;
  std::uint32_t fps = 30;
  std::uint32_t gop = 30;    // key frame every so many frames, never in between
  std::string size = "320x180";
};

// Writes the MP4 (H.264) and answers whether ffmpeg succeeded.
bool make_numbered_video(const std::filesystem::path& file, const NumberedVideo& v);
// The frame numbers of every picture of a video or image file, in order; none when ffmpeg fails.
std::optional<std::vector<std::uint32_t>> frame_numbers(const std::filesystem::path& file);

}  // namespace tvl::test
