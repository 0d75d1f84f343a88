/*
 * Builds the upload manifest of a recording and turns it into JSON. build_manifest has
 * recording_parts number each segment from its file name and ask the given PartHasher for its size
 * and digest, and manifest_json writes the result out. PartHashCache can back such a hasher
 * through cached_part_hash, sharing its entries between threads.
 */
#include "recordings/manifest.hpp"

#include <system_error>

#include "files/digest.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tvl::recordings {

// For "seg-12.mp4" the stem is "seg-12", and the text after its first four characters gives 12.
// Only the last extension is cut off.
std::optional<std::uint32_t> segment_number(const fs::path& path) {
  const auto name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  const auto stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!text::is_valid_utf8(stem) || !stem.starts_with("seg-")) return std::nullopt;
  return text::unsigned_decimal32(std::string_view(stem).substr(4));
}

// Segments without a number, and files that are empty or cannot be hashed, are left out, so the
// part numbers may have gaps. The order is that of recording.segments, not of the numbers.
std::vector<RecordingPart> recording_parts(const GameRecording& recording, const PartHasher& hasher) {
  std::vector<RecordingPart> out;
  for (const auto& s : recording.segments) {
    auto n = segment_number(s.path);
    if (!n) continue;
    auto digest = hasher(s.path);
    if (!digest || digest->size == 0) continue;
    out.push_back({*n, s.start_ms, s.end_ms, digest->size, std::move(digest->sha256)});
  }
  return out;
}

std::optional<RecordingManifest> build_manifest(const GameRecording& recording, std::string_view platform_id,
                                                std::string_view app_version, const PartHasher& hasher) {
  if (recording.recording) return std::nullopt;
  auto parts = recording_parts(recording, hasher);
  if (parts.empty()) return std::nullopt;
  return RecordingManifest{std::string(platform_id), recording.game_id,     std::string(app_version), true,
                           recording.clock,          recording.clock_anchors, recording.holes,        std::move(parts)};
}

json::Json manifest_json(const RecordingManifest& m) {
  json::Json anchors = json::Json::array(), holes = json::Json::array(), parts = json::Json::array();
  for (const auto& a : m.anchors) anchors.push_back({{"offsetMs", a.offset_ms}, {"wallMs", a.wall_ms}});
  for (const auto& h : m.holes) holes.push_back({{"endMs", h.end_ms}, {"startMs", h.start_ms}});
  for (const auto& p : m.segments)
    parts.push_back({{"endMs", p.end_ms},
                     {"index", p.index},
                     {"sha256", p.sha256},
                     {"sizeBytes", p.size_bytes},
                     {"startMs", p.start_ms}});
  return {{"anchors", std::move(anchors)},
          {"appVersion", m.app_version},
          {"clock", {{"offsetMs", m.clock.offset_ms}, {"synced", m.clock.synced}}},
          {"final", m.final},
          {"gameId", m.game_id},
          {"holes", std::move(holes)},
          {"platformId", m.platform_id},
          {"segments", std::move(parts)}};
}

std::optional<PartDigest> PartHashCache::hash(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  // The time is taken before the file is read. If a write during hashing moves it, the stored
  // entry no longer matches and the next call hashes again.
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  {
    std::lock_guard hold(lock_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.size == size && it->second.written == written)
      return PartDigest{it->second.size, it->second.sha256};
  }
  // The lock is free here, so two threads missing the same path may both hash it; the later one
  // overwrites the entry.
  auto digest = files::file_sha256(path);
  if (!digest) return std::nullopt;
  std::lock_guard hold(lock_);
  entries_[path] = {digest->size, written, digest->sha256};
  return PartDigest{digest->size, digest->sha256};
}

// Comparing whole components means that /a/b drops /a/b/seg-1.mp4 but keeps /a/bc/seg-1.mp4. An
// empty `dir` matches every entry.
void PartHashCache::forget(const fs::path& dir) {
  std::lock_guard hold(lock_);
  std::erase_if(entries_, [&](const auto& e) {
    auto d = dir.begin(), p = e.first.begin();
    for (; d != dir.end(); ++d, ++p) {
      if (d->empty()) continue;  // a trailing separator
      if (p == e.first.end() || *d != *p) return false;
    }
    return true;
  });
}

std::size_t PartHashCache::size() const {
  std::lock_guard hold(lock_);
  return entries_.size();
}

std::optional<PartDigest> cached_part_hash(PartHashCache& cache, const fs::path& path) { return cache.hash(path); }
void forget_cached_hashes(PartHashCache& cache, const fs::path& dir) { cache.forget(dir); }

}  // namespace tvl::recordings
