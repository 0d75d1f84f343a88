#pragma once
// The manifest that registers a finished recording with the site: its segment files as numbered
// parts with their times, sizes and SHA-256 digests, its clock, anchors and holes. Built anew
// from `segments.json` and the files at every upload attempt; hashing goes through a cache that
// keeps it to once per unchanged file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "recordings/index.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

struct RecordingPart {
  std::uint32_t index = 0;  // n of the file's name "seg-<n>"
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::uint64_t size_bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits

  bool operator==(const RecordingPart&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &RecordingPart::index), json::field("startMs", &RecordingPart::start_ms),
                      json::field("endMs", &RecordingPart::end_ms), json::field("sizeBytes", &RecordingPart::size_bytes),
                      json::field("sha256", &RecordingPart::sha256)};
  }
};

struct RecordingManifest {
  std::string platform_id;
  std::int64_t game_id = 0;
  std::string app_version;
  bool final = true;
  Clock clock;
  std::vector<Anchor> anchors;
  std::vector<Hole> holes;
  std::vector<RecordingPart> segments;
  bool operator==(const RecordingManifest&) const = default;
};

struct PartDigest {
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const PartDigest&) const = default;
};
// A file path to its size and SHA-256, or none when it cannot be read.
using PartHasher = std::function<std::optional<PartDigest>(const fs::path&)>;

// The number of "seg-<n>" in the file name's stem (an optional '+', digits, 32 bits), or none.
std::optional<std::uint32_t> segment_number(const fs::path& path);
std::vector<RecordingPart> recording_parts(const GameRecording& recording, const PartHasher& hasher);
// None while the recording is still being recorded or when no part qualifies.
std::optional<RecordingManifest> build_manifest(const GameRecording& recording, std::string_view platform_id,
                                                std::string_view app_version, const PartHasher& hasher);
// Every object's members in ascending key order.
json::Json manifest_json(const RecordingManifest& manifest);

// Digests by path, valid while the file keeps its size and last-write time. One lock guards the
// map; it is never held while a file is read.
class PartHashCache {
 public:
  std::optional<PartDigest> hash(const fs::path& path);
  // Drops the entries of every file under `dir` (component by component).
  void forget(const fs::path& dir);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t size = 0;
    fs::file_time_type written{};
    std::string sha256;
  };
  mutable std::mutex lock_;
  std::map<fs::path, Entry> entries_;
};

std::optional<PartDigest> cached_part_hash(PartHashCache& cache, const fs::path& path);
void forget_cached_hashes(PartHashCache& cache, const fs::path& dir);

}  // namespace tvl::recordings
