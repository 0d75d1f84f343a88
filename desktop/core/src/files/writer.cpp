/*
 * Creates a file exclusively, appends to it and, on destruction, closes it and unlinks its path
 * unless told to keep it.
 */
#include "files/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/sys_error.hpp"

namespace tvl::files {

namespace {

// Tries this often: a leftover file (an earlier run's, or a link put there) is removed first.
constexpr int kCreateAttempts = 2;

}  // namespace

std::expected<std::unique_ptr<Writer>, std::error_code> Writer::create(const std::filesystem::path& path) {
  for (int attempt = 1;; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<Writer>(new Writer(fd, path));
    if (errno != EEXIST || attempt == kCreateAttempts) return std::unexpected(last_error());
    // A name already gone (ENOENT) counts as removed. If it is taken again before the second open,
    // EEXIST is returned.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  }
}

Writer::~Writer() {
  ::close(fd_);
  if (!keep_) ::unlink(path_.c_str());
}

// A short write drops only the bytes taken and loops on; after an error, what was already written
// stays in the file.
std::expected<void, std::error_code> Writer::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tvl::files
