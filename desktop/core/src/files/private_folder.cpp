#include "files/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::files {

std::error_code make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  // The nearest folder that is there, then every missing one below it, from the top down.
  std::vector<std::filesystem::path> missing;
  for (auto at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return std::error_code(errno, std::generic_category());
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: left as it is
      return std::error_code(errno, std::generic_category());
    }
    // The umask may have taken bits of our own away.
    if (::chmod(it->c_str(), 0700) != 0) return std::error_code(errno, std::generic_category());
  }
  return {};
}

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(folder.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(folder.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(folder.string() + ": not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(folder.string() + ": owned by another user");
  if ((st.st_mode & 077) != 0) return std::unexpected(folder.string() + ": open to other users");
  return {};
}

std::expected<void, std::string> ensure_own_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(folder.string() + ": " + std::strerror(errno));
  // Opened without following a link, so the checks and the change of mode are on this very folder.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(folder.string() + ": not a folder");
    return std::unexpected(folder.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::expected<void, std::string> out;
  if (::fstat(fd, &st) != 0) out = std::unexpected(folder.string() + ": " + std::strerror(errno));
  else if (st.st_uid != ::geteuid()) out = std::unexpected(folder.string() + ": owned by another user");
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    out = std::unexpected(folder.string() + ": " + std::strerror(errno));
  ::close(fd);
  return out;
}

namespace {

// Numbered names tried in the temporary folder after the plain one.
constexpr int kNumberedFolders = 9;

using Path = std::filesystem::path;

// The places tried in turn for the folder, and why the last one was refused.
struct FolderSearch {
  const RuntimePlaces& places;
  std::string own;  // the folder's name outside the runtime folder: the program's and the user's
  std::string why;

  void refuse(std::string error) {
    log::warn(log::kFilesTarget, "private folder refused", {{"error", error}});
    why = std::move(error);
  }

  // Whether the path leaves room for the guard's socket; checked before anything is made.
  bool fits(const Path& folder) {
    auto length = folder.native().size();
    if (places.longest_folder == 0 || length <= places.longest_folder) return true;
    refuse(folder.string() + ": path too long for the guard's socket (" + std::to_string(length) +
           " bytes, at most " + std::to_string(places.longest_folder) + ")");
    return false;
  }

  bool attempt(const Path& folder) {
    auto ok = ensure_private_folder(folder);
    if (!ok) refuse(ok.error());
    return ok.has_value();
  }
};

std::optional<Path> in_runtime_dir(FolderSearch& s) {
  if (!s.places.runtime_dir || !s.places.runtime_dir->starts_with('/')) return std::nullopt;
  Path runtime(*s.places.runtime_dir);
  if (s.fits(runtime / kAppIdentifier) && !make_private_folders(runtime) && s.attempt(runtime / kAppIdentifier))
    return runtime / kAppIdentifier;
  return std::nullopt;
}

std::optional<Path> in_temp_dir(FolderSearch& s) {
  auto folder = s.places.temp_dir / s.own;
  if (s.fits(folder) && s.attempt(folder)) return folder;
  return std::nullopt;
}

std::optional<Path> in_home_cache(FolderSearch& s) {
  if (!s.places.home || !s.places.home->starts_with('/')) return std::nullopt;
  auto cache = Path(*s.places.home) / ".cache";
  if (!s.fits(cache / s.own)) return std::nullopt;
  (void)make_private_folders(cache);
  if (s.attempt(cache / s.own)) return cache / s.own;
  return std::nullopt;
}

// Another user took the temporary name: the first numbered one that is ours, which a later
// start (taking the same steps) finds again.
std::optional<Path> numbered_in_temp_dir(FolderSearch& s) {
  for (int n = 1; n <= kNumberedFolders; ++n) {
    auto numbered = s.places.temp_dir / (s.own + "." + std::to_string(n));
    if (s.attempt(numbered)) return numbered;
  }
  return std::nullopt;
}

// Every one of them taken: a folder of a name no one can guess, made ours alone. A later start
// takes another; the data folder's lock of the single-instance guard brings the two together.
std::expected<Path, std::string> unguessable_in_temp_dir(FolderSearch& s) {
  auto unguessable = (s.places.temp_dir / (s.own + ".XXXXXX")).string();
  if (::mkdtemp(unguessable.data())) {
    log::warn(log::kFilesTarget, "private folder of a new name", {{"folder", unguessable}});
    return Path(unguessable);
  }
  s.why = s.places.temp_dir.string() + ": " + std::strerror(errno);
  return std::unexpected("no private runtime folder: " + s.why);
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_runtime_folder(const RuntimePlaces& places) {
  FolderSearch search{places, std::string(kAppIdentifier) + "-" + std::to_string(::geteuid()), {}};
  if (auto folder = in_runtime_dir(search)) return *folder;
  if (auto folder = in_temp_dir(search)) return *folder;
  if (auto folder = in_home_cache(search)) return *folder;
  // The numbered names and the unguessable one are no longer than this one.
  if (!search.fits(places.temp_dir / (search.own + ".XXXXXX")))
    return std::unexpected("no private runtime folder: " + search.why);
  if (auto folder = numbered_in_temp_dir(search)) return *folder;
  return unguessable_in_temp_dir(search);
}

}  // namespace tvl::files
