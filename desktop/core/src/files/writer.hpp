#pragma once
// A new local file written front to back as its bytes arrive (a download): made for the member
// alone, and gone again unless the writer is told to keep it.
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace tvl::files {

class Writer {
 public:
  // Makes `path` anew (0600): a file or link left at that name is removed, never written through.
  static std::expected<std::unique_ptr<Writer>, std::error_code> create(const std::filesystem::path& path);
  // Closes the file, and removes it unless `keep` came first.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Appends all of `bytes`.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // The file stays when the writer goes (closed; `put_in_place` flushes and renames it).
  void keep() { keep_ = true; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Writer(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace tvl::files
