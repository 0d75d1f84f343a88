#include "files/foreign.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace tvl::files {

namespace {

ForeignFileError error_of(int err) {
  using Kind = ForeignFileError::Kind;
  switch (err) {
    case ENOENT:
    case ENOTDIR: return {Kind::Missing, 0, err};
    case EACCES:
    case EPERM: return {Kind::Denied, 0, err};
    default: return {Kind::Io, 0, err};
  }
}

bool trusted_owner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

}  // namespace

std::string ForeignFileError::text() const {
  switch (kind) {
    case Kind::Missing: return "not found";
    case Kind::Denied: return "permission denied";
    case Kind::NotRegular: return "not a regular file";
    case Kind::NotOwned: return "owned by another user";
    case Kind::TooLarge: return "larger than " + std::to_string(limit) + " bytes";
    case Kind::Io: return "unreadable";
  }
  return "unreadable";
}

namespace {

// Whether what `st` describes may be read: a regular file, of a trusted owner when `owned`.
std::optional<ForeignFileError> refusal(const struct stat& st, bool owned) {
  if (!S_ISREG(st.st_mode)) return ForeignFileError{ForeignFileError::Kind::NotRegular};
  if (owned && !trusted_owner(st.st_uid)) return ForeignFileError{ForeignFileError::Kind::NotOwned};
  return std::nullopt;
}

std::expected<int, ForeignFileError> open_checked(const std::filesystem::path& path, bool owned) {
  // Looked at first, so nothing but a regular file is ever opened (opening a device can act).
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return std::unexpected(error_of(errno));
  if (auto refused = refusal(named, owned)) return std::unexpected(*refused);
  // Not blocking, in case it was swapped for a FIFO meanwhile; the open file is checked again.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_of(errno));
  struct stat opened {};
  std::expected<int, ForeignFileError> out = fd;
  if (::fstat(fd, &opened) != 0)
    out = std::unexpected(error_of(errno));
  else if (auto refused = refusal(opened, owned))
    out = std::unexpected(*refused);
  else if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    out = std::unexpected(error_of(errno));
  if (!out) ::close(fd);
  return out;
}

}  // namespace

std::expected<int, ForeignFileError> open_foreign(const std::filesystem::path& path) { return open_checked(path, true); }

std::expected<int, ForeignFileError> open_regular(const std::filesystem::path& path) { return open_checked(path, false); }

std::expected<std::string, ForeignFileError> read_foreign(const std::filesystem::path& path, std::size_t limit) {
  auto fd = open_foreign(path);
  if (!fd) return std::unexpected(fd.error());
  const ForeignFileError too_large{ForeignFileError::Kind::TooLarge, limit};
  struct stat st {};
  std::expected<std::string, ForeignFileError> out = std::string();
  if (::fstat(*fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit) out = std::unexpected(too_large);
  std::string text;
  if (out) text.reserve(static_cast<std::size_t>(st.st_size));
  // At most one byte past the bound, which tells a file that grew since.
  char buf[16384];
  while (out && text.size() <= limit) {
    auto n = ::read(*fd, buf, std::min(sizeof buf, limit + 1 - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out = std::unexpected(error_of(errno));
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (out && text.size() > limit) out = std::unexpected(too_large);
  if (out) out = std::move(text);
  ::close(*fd);
  return out;
}

}  // namespace tvl::files
