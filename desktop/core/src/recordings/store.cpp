#include "recordings/store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>

#include "files/atomic.hpp"
#include "files/file_mark.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/catalogue.hpp"

namespace tvl::recordings {

namespace {

// Whole records kept in memory: the folders being worked on, not every folder there is (a year of
// them is tens of megabytes; the catalogue keeps what the rounds choose by).
constexpr std::size_t kCachedIndexes = 16;

struct CachedIndex {
  files::FileMark mark;
  GameRecording recording;
  std::uint64_t used = 0;
};

// The last index read from each of the folders loaded lately, with the mark of the file it came
// from.
std::mutex index_cache_mutex;
std::map<fs::path, CachedIndex> index_cache;
std::uint64_t index_cache_uses = 0;
std::atomic<std::uint64_t> index_reads_done{0};

// Under the cache mutex: keeps the record, forgetting the one used least lately past the bound.
void cache_index(const fs::path& game_dir, const files::FileMark& mark, const GameRecording& recording) {
  index_cache[game_dir] = CachedIndex{mark, recording, ++index_cache_uses};
  if (index_cache.size() <= kCachedIndexes) return;
  index_cache.erase(std::min_element(index_cache.begin(), index_cache.end(),
                                     [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
}

void forget_index(const fs::path& game_dir) {
  std::lock_guard lock(index_cache_mutex);
  index_cache.erase(game_dir);
}

}  // namespace

std::uint64_t index_reads() { return index_reads_done.load(std::memory_order_relaxed); }

std::optional<GameRecording> load_recording(const fs::path& game_dir) {
  auto file = game_dir / kIndexFile;
  auto mark = files::file_mark(file);
  if (!mark) {
    forget_index(game_dir);
    return std::nullopt;
  }
  {
    std::lock_guard lock(index_cache_mutex);
    if (auto it = index_cache.find(game_dir); it != index_cache.end() && it->second.mark == *mark) {
      it->second.used = ++index_cache_uses;
      return it->second.recording;
    }
  }
  // The mark was taken before the read: a file changed meanwhile has another one and is read again.
  auto bytes = files::read_state(file);
  auto recording = bytes ? parse_recording(*bytes) : std::nullopt;
  if (recording) place_file_names(*recording, game_dir);
  index_reads_done.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(index_cache_mutex);
  if (recording) cache_index(game_dir, *mark, *recording);
  else index_cache.erase(game_dir);
  return recording;
}

std::expected<std::optional<GameRecording>, IndexFault> read_index(const fs::path& game_dir) {
  const auto file = game_dir / kIndexFile;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<GameRecording>();
  // One too large to be the program's is kept aside by the read itself, and is no record either.
  auto bytes = files::read_state(file);
  index_reads_done.fetch_add(1, std::memory_order_relaxed);
  if (!bytes) return std::unexpected(IndexFault{bytes.error(), false});
  auto r = read_recording(*bytes);
  if (!r) return std::unexpected(IndexFault{r.error(), true, std::move(*bytes)});
  place_file_names(*r, game_dir);
  return std::optional<GameRecording>(std::move(*r));
}

std::expected<void, StoreError> save_recording(const GameRecording& recording, const fs::path& game_dir) {
  auto text = recording_text(recording);
  if (!text) return std::unexpected(text.error());
  // The file's own save mutex keeps two unlocked writers of one folder from mixing their bytes
  // in the shared temporary file.
  auto saved = files::save_state(game_dir / kIndexFile, game_dir / kIndexTmpFile, [&] { return std::move(*text); });
  forget_index(game_dir);
  folder_written(game_dir);
  return saved;
}

void tell_index_not_saved(std::int64_t game_id, std::string_view change, const StoreError& error) {
  log::warn(log::kCaptureTarget, "recording index not saved",
            {{"game_id", game_id}, {"change", change}, {"error", files::store_error_kind(error)}});
}

bool save_recording_or_log(const GameRecording& recording, const fs::path& game_dir, std::string_view change) {
  auto saved = save_recording(recording, game_dir);
  if (!saved) tell_index_not_saved(recording.game_id, change, saved.error());
  return saved.has_value();
}

namespace {

std::int64_t first_start(const GameRecording& r) { return r.segments.empty() ? 0 : r.segments.front().start_ms; }

}  // namespace

std::vector<SavedRecording> saved_recordings(const fs::path& recordings_dir) {
  std::vector<SavedRecording> out;
  std::error_code ec;
  fs::directory_iterator it(recordings_dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end;) {
    fs::path dir = recordings_dir / it->path().filename();
    if (auto r = load_recording(dir)) out.push_back({std::move(dir), std::move(*r)});
    it.increment(ec);
    if (ec) break;
  }
  std::stable_sort(out.begin(), out.end(), [](const SavedRecording& a, const SavedRecording& b) {
    return first_start(a.recording) > first_start(b.recording);
  });
  return out;
}

std::optional<std::vector<std::string>> take_server_deletes(const fs::path& game_dir) {
  std::lock_guard lock(recording_store_lock());
  auto r = load_recording(game_dir);
  if (!r) return std::nullopt;
  auto taken = std::exchange(r->server_deletes, {});
  if (!save_recording(*r, game_dir)) return std::nullopt;
  return taken;
}

std::mutex& recording_store_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tvl::recordings
