/*
 * Reads the number out of segment file names and finds the highest one in a folder.
 */
#include "clips/segment_files.hpp"

#include <charconv>

namespace tvl::clips {

std::optional<std::uint32_t> segment_index(std::string_view path_or_name) {
  if (auto slash = path_or_name.find_last_of('/'); slash != std::string_view::npos) path_or_name.remove_prefix(slash + 1);
  constexpr std::string_view kPrefix = "seg-", kSuffix = ".mp4";
  if (!path_or_name.starts_with(kPrefix) || !path_or_name.ends_with(kSuffix)) return std::nullopt;
  // Keeps the length subtraction below from wrapping.
  if (path_or_name.size() < kPrefix.size() + kSuffix.size()) return std::nullopt;
  auto digits = path_or_name.substr(kPrefix.size(), path_or_name.size() - kPrefix.size() - kSuffix.size());
  // `from_chars` accepts no plus sign, so one is removed here; a second makes the name invalid.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the whole middle: "seg-12a.mp4" is refused, as is 4294967296, which
  // overflows 32 bits.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::uint32_t next_segment_index(const std::filesystem::path& folder) {
  std::uint32_t highest = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (auto n = segment_index(it->path().filename().string()); n && *n > highest) highest = *n;
  }
  // The highest number in use, not the next free one: with seg-2 and seg-10 present it is 10.
  return highest;
}

}  // namespace tvl::clips
