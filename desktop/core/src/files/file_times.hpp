#pragma once
// File times as Unix milliseconds: the last-write time from the standard library and the
// creation (birth) time, which only the system's own call reports.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tvl::files {

namespace fs = std::filesystem;

// Whole milliseconds, the remainder dropped; none for a time before 1970.
std::optional<std::int64_t> unix_ms(fs::file_time_type t);

// The creation time, or none when the file system does not keep one or the file cannot be read.
std::optional<std::int64_t> created_ms(const fs::path& file);

}  // namespace tvl::files
