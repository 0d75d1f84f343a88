#pragma once
// A local file read front to back, with the size it had when it was opened.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace tvl::files {

class Reader {
 public:
  // Opens `path` for reading when it is a regular file of this user or root (`open_foreign`),
  // so a FIFO or device swapped in never blocks a read. A folder is refused with `is_a_directory`,
  // another non-regular file with `invalid_argument`, another user's with
  // `operation_not_permitted`; other errors carry the system's error number.
  static std::expected<std::unique_ptr<Reader>, std::error_code> open(const std::filesystem::path& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The size at opening.
  std::uint64_t size() const { return size_; }
  // Fills `out` as far as the file goes: fewer bytes only at its end, 0 past it.
  std::expected<std::size_t, std::error_code> read(std::span<char> out);

 private:
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

}  // namespace tvl::files
