#include "files/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "files/foreign.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::files {

fs::path tmp_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension("tmp");
  return p;
}

std::mutex& save_mutex(const fs::path& target) {
  static std::mutex registry_mutex;
  static std::map<fs::path, std::unique_ptr<std::mutex>> registry;
  auto key = target.lexically_normal();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

namespace {

std::string os_error(std::string_view what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

}  // namespace

namespace {

// Where a replace failed: the step, the file and the system's error number.
struct ReplaceFailure {
  const char* what;
  fs::path path;
  int err;
};

// Tries to create the temporary file this often: a leftover one (a crash mid-save, or a link
// another user put there) is removed, never written through, and the create tried again.
constexpr int kCreateAttempts = 2;
// State files are the member's alone.
constexpr mode_t kStateFileMode = 0600;

int create_temporary(const fs::path& tmp) {
  for (int attempt = 1;; ++attempt) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStateFileMode);
    if (fd >= 0 || errno != EEXIST || attempt == kCreateAttempts) return fd;
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
  }
}

// Renames the flushed `tmp` over `target`, then flushes the folder so the rename lasts.
std::optional<ReplaceFailure> rename_over(const fs::path& tmp, const fs::path& target) {
  if (::rename(tmp.c_str(), target.c_str()) != 0) return ReplaceFailure{"cannot rename over", target, errno};
  auto dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: some file systems refuse to flush a folder
    ::close(dfd);
  }
  return std::nullopt;
}

// Writes, flushes and renames the temporary file; one that could not be put in place is removed,
// so a failed save leaves no partial copy beside the target.
std::optional<ReplaceFailure> replace_steps(const fs::path& target, const fs::path& tmp, std::string_view bytes) {
  int fd = create_temporary(tmp);
  if (fd < 0) return ReplaceFailure{"cannot create", tmp, errno};
  auto failed = [&](ReplaceFailure f) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return f;
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed({"cannot write", tmp, errno});
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed({"cannot flush", tmp, errno});
  ::close(fd);
  fd = -1;
  if (auto f = rename_over(tmp, target)) return failed(*f);
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> replace(const fs::path& target, const fs::path& tmp, std::string_view bytes) {
  if (auto f = replace_steps(target, tmp, bytes)) return std::unexpected(os_error(f->what, f->path, f->err));
  return {};
}

std::expected<void, std::error_code> replace_coded(const fs::path& target, const fs::path& tmp, std::string_view bytes) {
  if (auto f = replace_steps(target, tmp, bytes)) return std::unexpected(std::error_code(f->err, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> put_in_place(const fs::path& written, const fs::path& target) {
  int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  ::close(fd);
  if (auto f = rename_over(written, target)) return std::unexpected(std::error_code(f->err, std::generic_category()));
  return {};
}

fs::path unique_tmp_path(const fs::path& target) {
  static std::atomic<std::uint64_t> count{0};
  fs::path p = target;
  p += "." + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".tmp";
  return p;
}

std::string io_kind_name(const std::error_code& e) {
  using std::errc;
  if (e == errc::permission_denied || e == errc::operation_not_permitted) return "permission denied";
  if (e == errc::no_space_on_device) return "no storage space";
  if (e == errc::no_such_file_or_directory) return "entity not found";
  if (e == errc::filename_too_long || e == errc::invalid_argument) return "invalid filename";
  if (e == errc::file_exists) return "entity already exists";
  if (e == errc::is_a_directory) return "is a directory";
  if (e == errc::not_a_directory) return "not a directory";
  if (e == errc::read_only_file_system) return "read-only filesystem or storage medium";
  return "other error";
}

std::expected<void, std::string> save(const fs::path& target, const fs::path& tmp,
                                      const std::function<std::string()>& produce) {
  std::lock_guard lock(save_mutex(target));
  return replace(target, tmp, produce());
}

std::expected<void, StoreError> save_state(const fs::path& target, const fs::path& tmp,
                                           const std::function<std::string()>& produce) {
  std::lock_guard lock(save_mutex(target));
  auto f = replace_steps(target, tmp, produce());
  if (!f) return {};
  return std::unexpected(StoreError{StoreError::Kind::Io, os_error(f->what, f->path, f->err),
                                    std::error_code(f->err, std::generic_category())});
}

namespace {

// What a read found besides the bytes.
struct ReadLook {
  bool over = false;         // past the limit: the reading stopped
  std::uintmax_t size = 0;   // over: the size seen
  bool not_regular = false;  // a FIFO, a device, a folder or a socket: never opened
};

// The whole file; past `limit` bytes (by its size or by what a read brings) the reading stops.
// Only a regular file is opened, so a FIFO or a device in its place never holds the reader.
std::expected<std::string, std::string> read_up_to(const fs::path& file, std::size_t limit, ReadLook& look) {
  auto opened = open_regular(file);
  if (!opened) {
    look.not_regular = opened.error().kind == ForeignFileError::Kind::NotRegular;
    if (look.not_regular) return std::unexpected(file.string() + ": " + opened.error().text());
    return std::unexpected(os_error("cannot open", file, opened.error().code));
  }
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > limit) {
    look.size = static_cast<std::uintmax_t>(st.st_size);
    look.over = true;
    ::close(fd);
    return std::string();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error("cannot read", file, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      look.size = out.size();
      look.over = true;
      break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::expected<std::string, std::string> read(const fs::path& file) {
  ReadLook look;
  return read_up_to(file, std::numeric_limits<std::size_t>::max(), look);
}

std::expected<std::string, std::string> read_state(const fs::path& file, std::size_t limit) {
  ReadLook look;
  auto bytes = read_up_to(file, limit, look);
  std::error_code ec;
  if (!bytes && look.not_regular && !fs::is_directory(file, ec)) {
    // A FIFO or a device where a state file belongs goes aside like a damaged file.
    log::warn(log::kFilesTarget, "state file not a regular file, kept aside",
              {{"file", file.string()}, {"kept", keep_aside(file)}});
    return bytes;
  }
  if (!bytes || !look.over) return bytes;
  auto kept = keep_aside(file);
  log::warn(log::kFilesTarget, "state file too large, kept aside",
            {{"file", file.string()}, {"bytes", look.size}, {"limit", limit}, {"kept", kept}});
  return std::unexpected(file.string() + ": larger than " + std::to_string(limit) + " bytes");
}

std::string keep_aside(const fs::path& file) {
  fs::path bad = file;
  bad += ".bad";
  std::error_code ec;
  fs::rename(file, bad, ec);
  return ec ? "no: " + ec.message() : bad.string();
}

std::expected<fs::path, std::error_code> keep_aside_dated(const fs::path& file, std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, ".bad-%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  fs::path bad = file;
  bad += stamp;
  std::error_code ec;
  fs::rename(file, bad, ec);
  if (ec) return std::unexpected(ec);
  return bad;
}

}  // namespace tvl::files
