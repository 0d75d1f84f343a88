#include "files/data_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/private_folder.hpp"

namespace tvl::files {

std::expected<fs::path, std::string> resolve_data_dir(const std::optional<fs::path>& base) {
  if (!base) return std::unexpected(std::string("no local application data folder"));
  return *base / kAppIdentifier;
}

namespace {

// The data folder and its folders are the member's alone, and so are the files in them.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// A data folder the member made a link to another disk is followed, as before.
bool private_mode(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

// Deeper folders than this are left as they are: the program's own tree is three deep.
constexpr int kMaxCloseDepth = 32;

// The folders and files in the open folder `folder_fd`, by name: the listing's entry types spare a
// look at each, and nobody else can swap an entry, the data folder being closed first.
std::size_t close_entries(int folder_fd, int depth) {
  const int walk_fd = ::dup(folder_fd);
  DIR* walk = walk_fd < 0 ? nullptr : ::fdopendir(walk_fd);
  if (!walk) {
    if (walk_fd >= 0) ::close(walk_fd);
    return 0;
  }
  std::size_t changed = 0;
  while (const dirent* e = ::readdir(walk)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    auto type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(folder_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG && ::fchmodat(folder_fd, e->d_name, kFileMode, 0) == 0) ++changed;
    if (type != DT_DIR || depth >= kMaxCloseDepth) continue;
    if (::fchmodat(folder_fd, e->d_name, kFolderMode, 0) == 0) ++changed;
    const int inner = ::openat(folder_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    changed += close_entries(inner, depth + 1);
    ::close(inner);
  }
  ::closedir(walk);
  return changed;
}

// `dir` made 0700 when missing; an existing one is closed to others when it is open to them.
std::error_code make_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), kFolderMode) == 0) return {};
  if (errno != EEXIST) return std::error_code(errno, std::generic_category());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), kFolderMode) != 0)
    return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace

fs::path recordings_dir(const fs::path& data_dir) { return data_dir / "recordings"; }

std::expected<Layout, std::string> create_layout(const fs::path& data_dir) {
  if (auto ec = make_private_folders(data_dir.parent_path()))
    return std::unexpected("cannot create " + data_dir.parent_path().string() + ": " + ec.message());
  Layout layout;
  std::error_code ec;
  // Closing the folder itself closes everything in it to others at once; the entries wait.
  if (fs::is_directory(data_dir, ec) && !private_mode(data_dir))
    layout.contents_open = ::chmod(data_dir.c_str(), kFolderMode) == 0;
  for (const fs::path& dir : {data_dir, recordings_dir(data_dir), data_dir / "clips", data_dir / "logs",
                              data_dir / "art"}) {
    if (auto made = make_private_folder(dir))
      return std::unexpected("cannot create " + dir.string() + ": " + made.message());
  }
  return layout;
}

std::size_t close_contents(const fs::path& data_dir) {
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto changed = close_entries(fd, 0);
  ::close(fd);
  return changed;
}

std::optional<std::error_code> unwritable(const fs::path& dir) {
  const auto probe = dir / ".write-check";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace tvl::files
