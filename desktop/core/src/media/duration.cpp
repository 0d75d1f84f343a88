/*
 * Finds the playing time an MP4 file states about itself. mp4_duration_ms walks the top-level
 * boxes to the first "moov", loads a bounded part of it and lets mvhd_duration_ms search its child
 * boxes; none comes back wherever the data does not fit.
 */
#include "media/duration.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "media/segment_layout.hpp"

namespace tvl::media {

namespace {

std::uint64_t be(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// 90,000 units at a timescale of 30,000 give 3,000 ms. A stated duration of zero counts as none.
std::optional<std::uint64_t> scaled_ms(std::uint64_t duration, std::uint64_t timescale) {
  if (duration == 0 || timescale == 0) return std::nullopt;
  double ms = std::round(static_cast<double>(duration) * 1000.0 / static_cast<double>(timescale));
  // The limit is 2^64; converting a double that large to the integer type would be undefined.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::optional<std::uint64_t> mvhd_duration_ms(std::string_view moov) {
  std::size_t at = 0;
  while (moov.size() - at >= 8) {
    std::uint64_t size = be(moov, at, 4);
    // Keeps `at` within the buffer, so the subtraction above cannot wrap, and makes each step move
    // at least 8 bytes.
    if (size < 8 || size > moov.size() - at) return std::nullopt;
    if (moov.substr(at + 4, 4) == "mvhd") {
      auto box = moov.substr(at, size);
      if (size == 8) return std::nullopt;
      // Version 1 has 64-bit times, which moves the timescale to byte 28 and the duration to byte
      // 32.
      if (static_cast<unsigned char>(box[8]) == 1) {
        if (size < 40) return std::nullopt;
        return scaled_ms(be(box, 32, 8), be(box, 28, 4));
      }
      if (size < 28) return std::nullopt;
      return scaled_ms(be(box, 24, 4), be(box, 20, 4));
    }
    at += size;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> mp4_duration_ms(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  if (end < 0) return std::nullopt;
  std::optional<std::uint64_t> found;
  walk_top_boxes(in, static_cast<std::uint64_t>(end), [&](const TopBox& box, std::istream& payload) {
    if (box.type != "moov") return true;
    std::uint64_t n = std::min(box.size - box.header, kMaxMoovBytes);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (payload.read(bytes.data(), static_cast<std::streamsize>(n))) found = mvhd_duration_ms(bytes);
    // Stops the walk at the first "moov", whether or not it gave a duration.
    return false;
  });
  return found;
}

}  // namespace tvl::media
