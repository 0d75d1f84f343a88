#pragma once
// Replacing a state file so that a crash or power cut leaves either the old or the new file:
// write a temporary file, flush it, rename it over the target, flush the folder. Saves of one
// file are serialised by that file's own save mutex.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "files/store_error.hpp"

namespace tvl::files {

namespace fs = std::filesystem;

// `target` with its extension replaced by "tmp" (settings.json -> settings.tmp).
fs::path tmp_path(const fs::path& target);

// The save mutex of one file, the same object for every caller naming that path.
std::mutex& save_mutex(const fs::path& target);

// Writes `bytes` to a new file `tmp` (0600; a file or link left at that name is removed, never
// written through), flushes, renames over `target`, flushes the folder. Does not take the save
// mutex; callers that may race use `save`. The error is the failure's text.
std::expected<void, std::string> replace(const fs::path& target, const fs::path& tmp, std::string_view bytes);

// The same; the error is the system's error code, for callers that name only its kind.
std::expected<void, std::error_code> replace_coded(const fs::path& target, const fs::path& tmp, std::string_view bytes);
// The lower-case English name of an I/O error's kind: "permission denied", "no storage space",
// "entity not found", "invalid filename", ... and "other error".
std::string io_kind_name(const std::error_code& e);

// Holds the file's save mutex across producing the bytes (so a later copy of the state is never
// overwritten by an earlier one), writing and renaming.
std::expected<void, std::string> save(const fs::path& target, const fs::path& tmp,
                                      const std::function<std::string()>& produce);
inline std::expected<void, std::string> save(const fs::path& target, const std::function<std::string()>& produce) {
  return save(target, tmp_path(target), produce);
}
// `save` whose failure keeps the system's error code beside its text.
std::expected<void, StoreError> save_state(const fs::path& target, const fs::path& tmp,
                                           const std::function<std::string()>& produce);

// Flushes a file written by other means, renames it over `target` and flushes the folder, so
// that after a crash `target` is the old file or the whole new one.
std::expected<void, std::error_code> put_in_place(const fs::path& written, const fs::path& target);

// A temporary name beside `target` that no other writer in any process uses at the same time
// ("<name>.<process>-<count>.tmp"), for writers that may run side by side on one target.
fs::path unique_tmp_path(const fs::path& target);

// Renames an unreadable state file to "<name>.bad", so that the next save does not erase what it
// held; answers the new path, or "no: " and the reason the rename failed (for the log line).
std::string keep_aside(const fs::path& file);
// The same for a file kept aside with the (UTC) time it was found unreadable in its name,
// "<name>.bad-YYYYMMDD-HHMMSS", so an earlier one kept aside is not replaced; answers the new
// path.
std::expected<fs::path, std::error_code> keep_aside_dated(const fs::path& file, std::int64_t unix_ms);

// The whole file, or the failure's text (missing files included).
std::expected<std::string, std::string> read(const fs::path& file);

// The most a state file of the program may hold; a larger one is not the program's.
inline constexpr std::size_t kStateFileLimit = std::size_t{16} << 20;

// `read` for a state file: one larger than `limit` bytes is not read but kept aside
// (`keep_aside`) with a log line, and answers an error, so the caller starts from its defaults.
std::expected<std::string, std::string> read_state(const fs::path& file, std::size_t limit = kStateFileLimit);

}  // namespace tvl::files
