#pragma once
// File times as Unix milliseconds: the last-write time from the standard library.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tvl::files {

namespace fs = std::filesystem;

// Whole milliseconds, the remainder dropped; none for a time before 1970.
std::optional<std::int64_t> unix_ms(fs::file_time_type t);

}  // namespace tvl::files
