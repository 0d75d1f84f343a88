#include "recordings/store.hpp"

#include <algorithm>
#include <system_error>

#include "files/atomic.hpp"
#include "log/log.hpp"

namespace tvl::recordings {

namespace {

constexpr std::string_view kStoreLogTarget = "tvl_desktop::capture";

}  // namespace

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
  return files::save_state(game_dir / kIndexFile, game_dir / kIndexTmpFile, [&] { return std::move(*text); });
}

bool save_recording_or_log(const GameRecording& recording, const fs::path& game_dir, std::string_view change) {
  auto saved = save_recording(recording, game_dir);
  if (!saved)
    log::warn(kStoreLogTarget, "recording index not saved",
              {{"game_id", recording.game_id}, {"change", change}, {"error", files::store_error_kind(saved.error())}});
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
