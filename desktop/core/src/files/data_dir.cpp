#include "files/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A data folder from before folders were private: the folder is closed first, so nobody else
// can swap an entry during the walk, then every folder and file in it. Links are left as they
// are. Once the folder is closed this never runs again, so a start pays one stat for it.
void close_to_others(const fs::path& data_dir) {
  if (::chmod(data_dir.c_str(), kFolderMode) != 0) return;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    auto type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::directory)
      (void)::chmod(it->path().c_str(), kFolderMode);
    else if (type == fs::file_type::regular)
      (void)::chmod(it->path().c_str(), kFileMode);
  }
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

std::expected<void, std::string> create_layout(const fs::path& data_dir) {
  if (auto ec = make_private_folders(data_dir.parent_path()))
    return std::unexpected("cannot create " + data_dir.parent_path().string() + ": " + ec.message());
  std::error_code ec;
  if (fs::is_directory(data_dir, ec) && !private_mode(data_dir)) close_to_others(data_dir);
  for (const fs::path& dir : {data_dir, recordings_dir(data_dir), data_dir / "clips", data_dir / "logs",
                              data_dir / "art"}) {
    if (auto made = make_private_folder(dir))
      return std::unexpected("cannot create " + dir.string() + ": " + made.message());
  }
  return {};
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
