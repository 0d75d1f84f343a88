#pragma once
// The media duration an MP4 file states in its movie header, read box by box without touching the
// media data.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tvl::media {

// At most this much of a "moov" box is read.
inline constexpr std::uint64_t kMaxMoovBytes = 16 * 1024 * 1024;

// Milliseconds of the file's "mvhd", or none when the file cannot be read or holds no usable one.
std::optional<std::uint64_t> mp4_duration_ms(const std::filesystem::path& file);
// Milliseconds of the "mvhd" among the child boxes of a "moov" payload.
std::optional<std::uint64_t> mvhd_duration_ms(std::string_view moov);

}  // namespace tvl::media
