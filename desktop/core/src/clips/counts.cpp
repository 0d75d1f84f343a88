/*
 * Builds the list by walking the catalogue's saved folders and counting their clip facts, skipping
 * recordings that await no moments, without loading whole recordings itself.
 */
#include "clips/counts.hpp"

#include <algorithm>

#include "recordings/catalogue.hpp"

namespace tvl::clips {

std::vector<GameClips> clips_waiting(const std::filesystem::path& recordings_dir) {
  std::vector<GameClips> out;
  for (const auto& f : *recordings::saved_folders(recordings_dir)) {
    if (!f.facts->awaiting_moments) continue;
    auto kept = std::ranges::count_if(f.facts->clips, [](const recordings::ClipFacts& c) { return !c.row.deleted; });
    out.push_back({f.facts->game_id, static_cast<std::uint64_t>(kept)});
  }
  return out;
}

}  // namespace tvl::clips
