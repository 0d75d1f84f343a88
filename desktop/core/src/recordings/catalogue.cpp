#include "recordings/catalogue.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "files/change_feed.hpp"
#include "json/json.hpp"

namespace tvl::recordings {

namespace {

// Recordings folders remembered at once; past this the one asked for least lately is forgotten
// (the tests make many, the program one).
constexpr std::size_t kRootsKept = 8;

const files::Listing kNoEntries;

bool favoured_clip(const Clip& c) {
  return std::any_of(c.tags.begin(), c.tags.end(), [](const MomentTag& t) { return t.kind == "trade" || t.kind == "combo"; });
}

// What is owed a look in one folder: some of its entries by name, or all of it.
struct Owed {
  bool whole = false;
  std::set<std::string> names;

  void add(const std::set<std::string>& more) {
    for (const auto& name : more) {
      if (name.empty()) whole = true;
      else names.insert(name);
    }
  }
  bool any() const { return whole || !names.empty(); }
};

// One game folder as last looked at.
struct FolderState {
  std::uint64_t entry_inode = 0;  // of the folder in the recordings folder's listing
  std::shared_ptr<const files::Listing> entries;
  std::optional<files::FileMark> index_mark;  // of the file the facts were read from
  IndexState index = IndexState::Missing;
  std::shared_ptr<const RecordingFacts> facts;
  bool watched = false;
  std::uint64_t stamp = 0;  // the look it came from
};

// One watched folder's listing as last looked at.
struct Watched {
  std::shared_ptr<const files::Listing> entries;
  bool watched = false;
  Owed owed{true, {}};
  std::uint64_t stamp = 0;

  bool current() const { return entries && watched && !owed.any(); }
};

struct Root {
  Watched self;   // the recordings folder
  Watched clips;  // the data folder's `clips` folder
  std::map<std::string, FolderState> folders;
  std::map<std::string, Owed> folder_owed;
  std::size_t unwatched = 0;  // folders the feed does not watch, looked at every time
  std::uint64_t used = 0;
  FolderList listed;  // none after a change
  FolderList saved;
};

// A look taken without the lock: what it starts from, and what it found.
struct Look {
  std::uint64_t stamp = 0;
  fs::path dir;
  Watched self;
  std::map<std::string, FolderState> folders;
  std::map<std::string, Owed> owed;
  std::set<std::string> looked;  // folders looked at, to be merged
};

fs::path clips_folder_beside(const fs::path& recordings_dir) { return recordings_dir.parent_path() / "clips"; }

class Catalogue {
 public:
  FolderList listed(const fs::path& dir, bool saved_only);
  std::shared_ptr<const files::Listing> clips(const fs::path& dir);
  void written(const fs::path& game_dir);

 private:
  void take_feed();
  Root& root(const fs::path& dir);
  void look_at_folders(Look& look);
  void look_at_folder(const fs::path& dir, FolderState& state, const Owed& owed);
  void merge(Root& r, Look& look);
  static void order(Root& r, const fs::path& dir);

  std::mutex mutex_;  // over the maps only, never across a look
  files::ChangeFeed feed_;
  std::map<fs::path, Root> roots_;
  std::uint64_t stamps_ = 0;
  std::uint64_t uses_ = 0;
};

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

void Catalogue::take_feed() {
  auto changes = feed_.take();
  if (!changes.lost && changes.folders.empty()) return;
  std::lock_guard hold(mutex_);
  for (auto& [dir, r] : roots_) {
    if (!changes.lost) continue;
    r.self.owed.whole = r.clips.owed.whole = true;
    for (const auto& [name, state] : r.folders) r.folder_owed[name].whole = true;
  }
  for (const auto& [folder, names] : changes.folders) {
    if (auto it = roots_.find(folder); it != roots_.end()) {
      it->second.self.owed.add(names);
    } else if (auto parent = roots_.find(folder.parent_path()); parent != roots_.end()) {
      parent->second.folder_owed[folder.filename().string()].add(names);
    } else if (auto of = roots_.find(folder.parent_path() / "recordings");
               folder.filename() == "clips" && of != roots_.end()) {
      of->second.clips.owed.add(names);
    }
  }
}

Root& Catalogue::root(const fs::path& dir) {
  auto [it, made] = roots_.try_emplace(dir);
  it->second.used = ++uses_;
  if (made && roots_.size() > kRootsKept) {
    auto oldest = std::min_element(roots_.begin(), roots_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    roots_.erase(oldest);
  }
  return it->second;
}

// Watches the folder when it is not yet, then lists it whole (every time while the feed cannot
// watch it) or looks at the names owed. A folder that cannot be listed has no entries, and is
// listed again at the next look.
void refresh_entries(files::ChangeFeed& feed, const fs::path& dir, std::shared_ptr<const files::Listing>& entries,
                     bool& watched, const Owed& owed) {
  const bool was_watched = watched;
  if (!watched) watched = feed.watch(dir);
  if (!was_watched || owed.whole || !entries) {
    auto listed = files::list_folder(dir);
    entries = listed ? std::make_shared<const files::Listing>(std::move(*listed)) : nullptr;
  } else if (!owed.names.empty()) {
    auto again = std::make_shared<files::Listing>(*entries);
    files::look_again(dir, *again, owed.names);
    entries = std::move(again);
  }
}

void Catalogue::look_at_folder(const fs::path& dir, FolderState& state, const Owed& owed) {
  refresh_entries(feed_, dir, state.entries, state.watched, owed);
  const files::EntryFacts* index = nullptr;
  if (state.entries)
    if (auto it = state.entries->entries.find(std::string(kIndexFile)); it != state.entries->entries.end())
      index = &it->second;
  if (!index) {
    state.index_mark.reset();
    state.index = IndexState::Missing;
    state.facts.reset();
    return;
  }
  const auto& mark = index->mark;
  if (mark && state.index != IndexState::Missing && state.index_mark == mark) return;
  // The mark was taken before the read: a file changed meanwhile has another one and is read again.
  auto read = read_index(dir);
  state.index_mark = mark;
  state.facts.reset();
  if (!read) {
    state.index = IndexState::Unreadable;
  } else if (!*read) {
    state.index = IndexState::Missing;
  } else {
    state.index = IndexState::Read;
    state.facts = std::make_shared<const RecordingFacts>(recording_facts(**read));
  }
}

// The game folders the recordings folder lists now: the new, the replaced, the unwatched and the
// owed are looked at; the gone are left out.
void Catalogue::look_at_folders(Look& look) {
  std::map<std::string, FolderState> now;
  const auto& listed = look.self.entries ? *look.self.entries : kNoEntries;
  for (const auto& name : listed.names) {
    const auto& entry = listed.entries.at(name);
    if (!entry.folder) continue;
    auto old = look.folders.find(name);
    const bool same = old != look.folders.end() && old->second.entry_inode == entry.entry_inode;
    FolderState state;
    if (same) state = std::move(old->second);
    state.entry_inode = entry.entry_inode;
    auto owed = look.owed.find(name);
    if (!same || !state.watched || owed != look.owed.end()) {
      // A new or replaced folder is looked at whole.
      Owed what{!same, {}};
      if (same && owed != look.owed.end()) what = owed->second;
      look_at_folder(look.dir / name, state, what);
      look.looked.insert(name);
    }
    if (old != look.folders.end()) look.folders.erase(old);
    now.emplace(name, std::move(state));
  }
  // Folders gone or renamed: a renamed one's watch would follow it.
  for (const auto& [name, state] : look.folders)
    if (state.watched) feed_.unwatch(look.dir / name);
  look.folders = std::move(now);
}

void Catalogue::merge(Root& r, Look& look) {
  if (r.self.stamp < look.stamp) {
    look.self.stamp = look.stamp;
    look.self.owed = std::move(r.self.owed);  // what the feed told since the look began
    r.self = std::move(look.self);
  }
  for (auto it = r.folders.begin(); it != r.folders.end();) {
    const bool gone = !look.folders.contains(it->first) && it->second.stamp < look.stamp;
    it = gone ? r.folders.erase(it) : std::next(it);
  }
  for (auto& [name, state] : look.folders) {
    auto& held = r.folders[name];
    if (held.stamp >= look.stamp || (!look.looked.contains(name) && held.entries)) continue;
    state.stamp = look.stamp;
    held = std::move(state);
  }
  r.unwatched = static_cast<std::size_t>(
      std::count_if(r.folders.begin(), r.folders.end(), [](const auto& f) { return !f.second.watched; }));
  r.listed.reset();
  r.saved.reset();
}

void Catalogue::order(Root& r, const fs::path& dir) {
  auto listed = std::make_shared<std::vector<GameFolderFacts>>();
  if (r.self.entries)
    for (const auto& name : r.self.entries->names)
      if (auto it = r.folders.find(name); it != r.folders.end())
        listed->push_back({dir / name, it->second.index, it->second.facts, it->second.entries});
  auto saved = std::make_shared<std::vector<GameFolderFacts>>();
  std::copy_if(listed->begin(), listed->end(), std::back_inserter(*saved),
               [](const GameFolderFacts& f) { return f.index == IndexState::Read; });
  std::stable_sort(saved->begin(), saved->end(), [](const GameFolderFacts& a, const GameFolderFacts& b) {
    return a.facts->first_start_ms > b.facts->first_start_ms;
  });
  r.listed = std::move(listed);
  r.saved = std::move(saved);
}

FolderList Catalogue::listed(const fs::path& dir, bool saved_only) {
  take_feed();
  Look look;
  {
    std::lock_guard hold(mutex_);
    auto& r = root(dir);
    if (r.self.current() && r.folder_owed.empty() && r.unwatched == 0 && r.listed)
      return saved_only ? r.saved : r.listed;
    look.stamp = ++stamps_;
    look.dir = dir;
    look.self = r.self;
    r.self.owed = {};
    look.folders = r.folders;
    look.owed = std::exchange(r.folder_owed, {});
  }
  refresh_entries(feed_, dir, look.self.entries, look.self.watched, look.self.owed);
  look.self.owed = {};
  look_at_folders(look);
  std::lock_guard hold(mutex_);
  auto& r = root(dir);
  merge(r, look);
  order(r, dir);
  return saved_only ? r.saved : r.listed;
}

std::shared_ptr<const files::Listing> Catalogue::clips(const fs::path& dir) {
  take_feed();
  Watched w;
  std::uint64_t stamp = 0;
  {
    std::lock_guard hold(mutex_);
    auto& r = root(dir);
    if (r.clips.current()) return r.clips.entries;
    w = r.clips;
    r.clips.owed = {};
    stamp = ++stamps_;
  }
  refresh_entries(feed_, clips_folder_beside(dir), w.entries, w.watched, w.owed);
  w.owed = {};
  std::lock_guard hold(mutex_);
  auto& r = root(dir);
  if (r.clips.stamp < stamp) {
    w.stamp = stamp;
    w.owed = std::move(r.clips.owed);  // what the feed told since the look began
    r.clips = std::move(w);
  }
  return r.clips.entries;
}

void Catalogue::written(const fs::path& game_dir) {
  std::lock_guard hold(mutex_);
  if (auto it = roots_.find(game_dir.parent_path()); it != roots_.end())
    it->second.folder_owed[game_dir.filename().string()].names.insert(std::string(kIndexFile));
}

}  // namespace

RecordingFacts recording_facts(const GameRecording& r) {
  RecordingFacts f;
  f.game_id = r.game_id;
  f.first_start_ms = r.segments.empty() ? 0 : r.segments.front().start_ms;
  f.ended_ms = r.ended_ms;
  f.recording = r.recording;
  f.awaiting_moments = r.awaiting_moments;
  f.cutting = r.cutting;
  f.footage_confirmed = r.footage_confirmed;
  f.segments = r.segments.size();
  f.server_deletes = !r.server_deletes.empty();
  f.clips.reserve(r.clips.size());
  for (const auto& c : r.clips) {
    f.clips.push_back({clip_row(c, r.game_id), c.link_owed, c.superseded_by.has_value(), favoured_clip(c)});
    if (!f.rows_json.empty()) f.rows_json += ',';
    f.rows_json += json::write_compact(json::encode(f.clips.back().row));
  }
  return f;
}

FolderList game_folders(const fs::path& recordings_dir) { return catalogue().listed(recordings_dir, false); }

FolderList saved_folders(const fs::path& recordings_dir) { return catalogue().listed(recordings_dir, true); }

std::vector<SavedRecording> saved_recordings_where(const fs::path& recordings_dir,
                                                   const std::function<bool(const RecordingFacts&)>& wanted) {
  std::vector<SavedRecording> out;
  for (const auto& f : *catalogue().listed(recordings_dir, true)) {
    if (!wanted(*f.facts)) continue;
    if (auto r = load_recording(f.dir)) out.push_back({f.dir, std::move(*r)});
  }
  return out;
}

std::shared_ptr<const files::Listing> clip_files(const fs::path& recordings_dir) {
  return catalogue().clips(recordings_dir);
}

void folder_written(const fs::path& game_dir) { catalogue().written(game_dir); }

}  // namespace tvl::recordings
