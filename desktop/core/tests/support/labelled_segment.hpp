#pragma once
// Segment files as the recorder writes them, for tests of what a crash leaves and of the
// recovery: a small H.264 stream at 30 frames a second through the segment writer, each frame
// labelled one frame interval after the one before.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "media/h264.hpp"

namespace tvl::test {

inline constexpr std::uint32_t kSegmentFps = 30;

// A segment file being written at `path`: `frames` frames so far, its first labelled `start_ms`.
// Dropping it leaves the file as a crash would; `finish` closes it. Writes that fail (a full
// disk) are passed over, as the recorder goes on past them.
std::unique_ptr<media::SegmentFile> open_segment(const std::filesystem::path& path, std::uint32_t frames,
                                                 std::int64_t start_ms);

// The label of frame `n` of a segment whose first frame is labelled `start_ms`.
std::int64_t frame_label(std::int64_t start_ms, std::uint32_t n);

}  // namespace tvl::test
