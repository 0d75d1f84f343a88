#pragma once
// The numbering of a recording's segment files "seg-<n>.mp4", which lets a recording continue in
// a folder that already holds some without reusing a number.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tvl::clips {

// The n of a file named "seg-" + n + ".mp4" (decimal, one optional leading '+', 32 bits); none for
// any other name. A path is read by its file name.
std::optional<std::uint32_t> segment_index(std::string_view path_or_name);
// The highest n among the folder's seg-<n>.mp4 entries; 0 when there is none or the folder cannot
// be listed. Changes nothing.
std::uint32_t next_segment_index(const std::filesystem::path& folder);

}  // namespace tvl::clips
