#pragma once
// The per-user data folder ("ai.quellfor.desktop" under the local application data folder) and
// the folders setup creates in it at every start.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tvl::files {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "ai.quellfor.desktop";

// The data folder under the system's local application data folder `base`, or why it cannot be
// resolved.
std::expected<fs::path, std::string> resolve_data_dir(const std::optional<fs::path>& base);

// The folder of the game recordings in the data folder, one folder a game in it.
fs::path recordings_dir(const fs::path& data_dir);

struct Layout {
  // The data folder was left open to others by an earlier version: it is closed now, so nobody
  // else reaches what is in it, and its folders and files are `close_contents`' to close.
  bool contents_open = false;
};
// Creates the data folder and its folders recordings, clips, logs and art, in that order, with
// missing parents; the first failure is returned. They are made 0700; a data folder open to others
// is closed at once.
std::expected<Layout, std::string> create_layout(const fs::path& data_dir);
// Closes every folder (0700) and file (0600) in the data folder, in one pass that changes each
// entry by its name within its folder; links are left as they are. Answers how many it changed.
std::size_t close_contents(const fs::path& data_dir);

// Why no file can be written in `dir` (a file made there and removed at once); none when one can.
std::optional<std::error_code> unwritable(const fs::path& dir);

}  // namespace tvl::files
