#pragma once
// Files in folders other local users may write (the game's install folders, a shared Wine drive):
// opened only when they are regular files (a link to one is followed) of this user or root, so
// a FIFO, a device or another user's file never blocks, floods or fools a reader.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvl::files {

struct ForeignFileError {
  enum class Kind {
    Missing,     // nothing of that name
    Denied,      // no right to read it
    NotRegular,  // a folder, FIFO, socket or device, or a link to one
    NotOwned,    // another user's
    TooLarge,    // more than the reader takes
    Io,          // any other failure
  };
  Kind kind = Kind::Io;
  std::size_t limit = 0;  // TooLarge: the bound
  int code = 0;           // the system's error number, where it gave one
  // "not a regular file", "owned by another user", "larger than <limit> bytes", ...
  std::string text() const;
};

// Opens `path` for reading under the rules above, without ever waiting on it; the descriptor
// (close-on-exec, blocking reads again) or why not.
std::expected<int, ForeignFileError> open_foreign(const std::filesystem::path& path);
// The same without the owner's rule, for the program's own files: a FIFO or a device put in
// the place of one is refused, never opened.
std::expected<int, ForeignFileError> open_regular(const std::filesystem::path& path);

// The whole of a small file under the rules above: at most `limit` bytes, refused beyond.
std::expected<std::string, ForeignFileError> read_foreign(const std::filesystem::path& path, std::size_t limit);

}  // namespace tvl::files
