#include "recordings/store.hpp"

#include <algorithm>
#include <system_error>

#include "files/atomic.hpp"

namespace tvl::recordings {

std::optional<GameRecording> load_recording(const fs::path& game_dir) {
  auto bytes = files::read(game_dir / kIndexFile);
  if (!bytes) return std::nullopt;
  return parse_recording(*bytes);
}

std::expected<void, StoreError> save_recording(const GameRecording& recording, const fs::path& game_dir) {
  auto text = recording_text(recording);
  if (!text) return std::unexpected(text.error());
  // The file's own save mutex keeps two unlocked writers of one folder from mixing their bytes
  // in the shared temporary file.
  auto saved = files::save(game_dir / kIndexFile, game_dir / kIndexTmpFile, [&] { return std::move(*text); });
  if (!saved) return std::unexpected(StoreError{StoreError::Kind::Io, saved.error()});
  return {};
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
