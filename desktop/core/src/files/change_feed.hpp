#pragma once
// Which watched folders saw a change since the last ask: an entry made, removed or renamed, a
// file written, or an entry's attributes changed, each by the entry's name. A folder
// is watched from the moment `watch` answers true, so a look at it after that call misses no
// later change. Never waits: a folder that cannot be watched (no feed, no watches left) is the
// caller's to look at every time, as without the feed.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tvl::files {

namespace fs = std::filesystem;

struct FeedChanges {
  // Changes were lost (the system's queue ran over): any watched folder may have changed.
  bool lost = false;
  // By watched folder, the names of its entries that changed; an empty name stands for the
  // folder itself (removed, moved, or no longer watched).
  std::map<fs::path, std::set<std::string>> folders;
};

class ChangeFeed {
 public:
  ChangeFeed();
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Watches `folder` (a link to a folder followed); false when it cannot be watched.
  bool watch(const fs::path& folder);
  void unwatch(const fs::path& folder);
  bool watching(const fs::path& folder) const;
  // The changes since the last call.
  FeedChanges take();

 private:
  int fd_ = -1;
  mutable std::mutex mutex_;  // over the maps only, never across a system call
  std::map<int, fs::path> by_watch_;
  std::map<fs::path, int> by_folder_;
};

}  // namespace tvl::files
