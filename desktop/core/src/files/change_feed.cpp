#include "files/change_feed.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tvl::files {

namespace {

// What makes a folder worth a look: its entries made, removed, renamed, written, cut short or
// touched, and the folder itself going. The system folds the writes of one file that follow each
// other into one event until it is read, so a segment being recorded stays one event.
constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Room for a hundred events or more a read; the loop below stops at the first empty read.
constexpr std::size_t kReadBytes = 8 * 1024;
// A feed that keeps filling while it is read is taken as lost after this many reads, so one ask
// never runs on.
constexpr int kMaxReads = 256;

struct Event {
  int watch = 0;
  std::uint32_t mask = 0;
  std::string name;
};

}  // namespace

ChangeFeed::ChangeFeed() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeFeed::~ChangeFeed() {
  if (fd_ >= 0) ::close(fd_);
}

bool ChangeFeed::watch(const fs::path& folder) {
  if (fd_ < 0) return false;
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatched);
  if (wd < 0) return false;
  int replaced = -1;  // the watch of a folder that was under this name before
  {
    std::lock_guard hold(mutex_);
    if (auto old = by_folder_.find(folder); old != by_folder_.end() && old->second != wd) {
      replaced = old->second;
      by_watch_.erase(replaced);
    }
    by_watch_[wd] = folder;
    by_folder_[folder] = wd;
  }
  if (replaced >= 0) (void)::inotify_rm_watch(fd_, replaced);
  return true;
}

void ChangeFeed::unwatch(const fs::path& folder) {
  int wd = -1;
  {
    std::lock_guard hold(mutex_);
    auto it = by_folder_.find(folder);
    if (it == by_folder_.end()) return;
    wd = it->second;
    by_folder_.erase(it);
    by_watch_.erase(wd);
  }
  (void)::inotify_rm_watch(fd_, wd);
}

bool ChangeFeed::watching(const fs::path& folder) const {
  std::lock_guard hold(mutex_);
  return by_folder_.contains(folder);
}

FeedChanges ChangeFeed::take() {
  FeedChanges out;
  if (fd_ < 0) return out;
  std::vector<Event> events;
  alignas(inotify_event) std::array<char, kReadBytes> buffer;
  int reads = 0;
  for (;; ++reads) {
    if (reads == kMaxReads) {
      out.lost = true;
      break;
    }
    const auto got = ::read(fd_, buffer.data(), buffer.size());
    if (got <= 0) break;  // EAGAIN: nothing more for now
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      inotify_event head;
      std::memcpy(&head, buffer.data() + at, sizeof head);
      const char* name = buffer.data() + at + sizeof(inotify_event);
      events.push_back({head.wd, head.mask, head.len > 0 ? std::string(name, ::strnlen(name, head.len)) : std::string()});
      at += sizeof(inotify_event) + head.len;
    }
  }
  std::lock_guard hold(mutex_);
  for (const auto& e : events) {
    if (e.mask & IN_Q_OVERFLOW) out.lost = true;
    auto it = by_watch_.find(e.watch);
    if (it == by_watch_.end()) continue;
    const bool gone = e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
    out.folders[it->second].insert(gone ? std::string() : e.name);
    if (e.mask & IN_IGNORED) {
      by_folder_.erase(it->second);
      by_watch_.erase(it);
    }
  }
  return out;
}

}  // namespace tvl::files
