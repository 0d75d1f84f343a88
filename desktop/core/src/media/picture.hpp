#pragma once
// A clip's picture: the JPEG of the key frame nearest the middle of its video, 16:9 at a given
// width. Made on demand and kept beside the video as "<id>.jpg".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "media/input.hpp"

namespace tvl::media {

// Height of a picture `width` wide: width x 9 / 16, rounded toward zero.
std::int32_t picture_height(std::uint32_t width);

// The JPEG bytes, or the failure's text. Reads only the video file.
std::expected<std::string, std::string> export_frame(const std::filesystem::path& video, std::uint32_t width,
                                                     const MediaLimits& limits = {});

}  // namespace tvl::media
