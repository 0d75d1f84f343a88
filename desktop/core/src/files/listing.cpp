/*
 * Lists a folder through one open descriptor and looks at each entry by name relative to it, so a
 * folder renamed meanwhile is still the one being read. A full listing fills the names and the map
 * together. A later look at some names edits both in step, so they keep holding the same names.
 */
#include "files/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvl::files {

namespace {

// The entry `name` of the open folder, links followed; a link that leads nowhere has no mark.
EntryFacts look_at(int folder_fd, const char* name, std::uint64_t entry_inode) {
  count_file_look();
  EntryFacts facts;
  facts.entry_inode = entry_inode;
  struct stat st {};
  // On failure the entry's inode is kept and both kind flags stay false.
  if (::fstatat(folder_fd, name, &st, 0) != 0) return facts;
  facts.mark = mark_of(st);
  facts.folder = S_ISDIR(st.st_mode);
  facts.regular = S_ISREG(st.st_mode);
  return facts;
}

struct OpenFolder {
  int fd = -1;
  explicit OpenFolder(const fs::path& dir) : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
};

}  // namespace

std::optional<Listing> list_folder(const fs::path& dir) {
  OpenFolder folder(dir);
  if (folder.fd < 0) return std::nullopt;
  // A second descriptor for the walk: closedir closes the one it is given.
  const int walk_fd = ::dup(folder.fd);
  if (walk_fd < 0) return std::nullopt;
  DIR* walk = ::fdopendir(walk_fd);
  if (!walk) {
    ::close(walk_fd);
    return std::nullopt;
  }
  Listing out;
  while (const dirent* e = ::readdir(walk)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.entries.emplace(e->d_name, look_at(folder.fd, e->d_name, static_cast<std::uint64_t>(e->d_ino)));
    out.names.emplace_back(e->d_name);
  }
  ::closedir(walk);
  return out;
}

void look_again(const fs::path& dir, Listing& listing, const std::set<std::string>& names) {
  OpenFolder folder(dir);
  for (const auto& name : names) {
    // An empty name stands for the folder itself in a feed's changes, and a slash would lead
    // beyond its direct entries.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    struct stat own {};
    // Asks for the link itself, so a dangling one stays listed without a mark. If the folder
    // cannot be opened, the names given count as gone.
    const bool there = folder.fd >= 0 && ::fstatat(folder.fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there) {
      if (listing.entries.erase(name) > 0) std::erase(listing.names, name);
      continue;
    }
    auto facts = look_at(folder.fd, name.c_str(), static_cast<std::uint64_t>(own.st_ino));
    // True only for a new name, so a known one keeps its place in the order.
    if (listing.entries.insert_or_assign(name, facts).second) listing.names.push_back(name);
  }
}

}  // namespace tvl::files
