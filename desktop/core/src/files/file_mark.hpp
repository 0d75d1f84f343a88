#pragma once
// What tells one version of a file from another without reading it: the file (device and inode),
// its size and its change times. A save that renames a new file over the old one changes it.
#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace tvl::files {

struct FileMark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileMark&) const = default;
};

// The mark of `file` (links followed); none when it cannot be looked at.
std::optional<FileMark> file_mark(const std::filesystem::path& file);
// The mark of what the system told of a file.
FileMark mark_of(const struct stat& st);

// How many files this process has looked at for their marks (a system call each), for tests.
std::uint64_t file_looks();
void count_file_look();

}  // namespace tvl::files
