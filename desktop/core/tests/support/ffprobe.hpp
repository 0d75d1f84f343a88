#pragma once
// What ffprobe reads of a video file's first stream, for tests that check real segment files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tvl::test {

struct VideoFacts {
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string frame_rate;   // r_frame_rate, such as "30/1"
  std::uint64_t frames = 0; // packets counted
  double duration_s = 0;
};

// None when ffprobe cannot read the file.
std::optional<VideoFacts> probe_video(const std::filesystem::path& file);

}  // namespace tvl::test
