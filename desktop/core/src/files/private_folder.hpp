#pragma once
// The member's private runtime folder, where the single-instance guard's lock and socket, the
// browser profile and the launch pages live. Every candidate is made 0700 when missing and used
// only when it is a real folder (no link) of this user that no one else may enter.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tvl::files {

// Where the runtime folder may be: the session's runtime folder (XDG_RUNTIME_DIR), the temporary
// folder and the member's home. A candidate whose path is longer than `longest_folder` bytes (0: no
// bound) is passed over before anything is made, as the guard's socket inside it could not be bound.
struct RuntimePlaces {
  std::optional<std::string> runtime_dir;
  std::filesystem::path temp_dir = "/tmp";
  std::optional<std::string> home;
  std::size_t longest_folder = 0;
};

// <runtime>/ai.quellfor.desktop; without a usable runtime folder <temp>/ai.quellfor.desktop-<uid>;
// when that one is another user's or open to others, <home>/.cache/ai.quellfor.desktop-<uid>,
// then the first usable of <temp>/ai.quellfor.desktop-<uid>.1 to .9, then a new folder of an
// unguessable name in <temp> (a new one at each start). The error says why none could be used.
std::expected<std::filesystem::path, std::string> private_runtime_folder(const RuntimePlaces& places);

// Makes `folder` with its missing parents, each new one 0700 whatever the umask; folders that are
// there already (or links to folders) are left as they are. Empty on success.
std::error_code make_private_folders(const std::filesystem::path& folder);

// Makes `folder` (0700) when missing; refuses it unless it is a folder, not a link, owned by this
// user, with no access for group or others.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// The same for a folder of the program's own data, which older versions made with the umask:
// one of this user's that others may enter is closed to them (0700) instead of refused.
std::expected<void, std::string> ensure_own_private_folder(const std::filesystem::path& folder);

}  // namespace tvl::files
