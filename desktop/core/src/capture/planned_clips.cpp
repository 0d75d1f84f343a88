/*
 * Looks up each planned id among the recording's clips and stops at the first one without a usable
 * file.
 */
#include "capture/planned_clips.hpp"

#include <filesystem>

namespace tvl::capture {

namespace {

bool on_disk(const recordings::Clip& clip) {
  std::error_code ec;
  auto size = std::filesystem::file_size(clip.path, ec);
  // A failed size lookup sets ec instead of throwing, so a missing file counts as not cut.
  return !ec && size > 0;
}

}  // namespace

bool planned_clips_on_disk(const recordings::GameRecording& recording, const std::vector<std::string>& planned_ids) {
  for (const auto& id : planned_ids) {
    bool found = false;
    for (const auto& clip : recording.clips) {
      if (clip.id == id && on_disk(clip)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace tvl::capture
