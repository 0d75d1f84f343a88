/*
 * Wraps a POSIX descriptor: `open` gets it from `open_foreign`, records the file's size and hands
 * over an object whose destructor closes it.
 */
#include "files/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/foreign.hpp"
#include "files/sys_error.hpp"

namespace tvl::files {

std::expected<std::unique_ptr<Reader>, std::error_code> Reader::open(const std::filesystem::path& path) {
  auto fd = open_foreign(path);
  if (!fd) {
    const auto& e = fd.error();
    if (e.kind == ForeignFileError::Kind::NotOwned)
      return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    if (e.kind == ForeignFileError::Kind::NotRegular) {
      // Looked up again by path only to choose the error code; a failed lookup gives
      // `invalid_argument`.
      std::error_code ec;
      const bool folder = std::filesystem::is_directory(path, ec);
      return std::unexpected(std::make_error_code(folder ? std::errc::is_a_directory : std::errc::invalid_argument));
    }
    // A zero code would read as success, so it becomes EIO.
    return std::unexpected(std::error_code(e.code ? e.code : EIO, std::generic_category()));
  }
  // The object owns the descriptor from here, so a failing `fstat` still closes it on return.
  std::unique_ptr<Reader> reader(new Reader(*fd, 0));
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return std::unexpected(last_error());
  reader->size_ = static_cast<std::uint64_t>(st.st_size);
  return reader;
}

Reader::~Reader() { ::close(fd_); }

std::expected<std::size_t, std::error_code> Reader::read(std::span<char> out) {
  std::size_t done = 0;
  // One `::read` may deliver less than asked: a 10-byte `out` may fill as 6, then 4.
  while (done < out.size()) {
    ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace tvl::files
