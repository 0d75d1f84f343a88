#include "clips/counts.hpp"

#include <algorithm>

namespace tvl::clips {

std::vector<GameClips> clips_waiting(const std::vector<recordings::SavedRecording>& saved) {
  std::vector<GameClips> out;
  for (const auto& [dir, r] : saved) {
    if (!r.awaiting_moments) continue;
    auto kept = std::ranges::count_if(r.clips, [](const recordings::Clip& c) { return !c.deleted; });
    out.push_back({r.game_id, static_cast<std::uint64_t>(kept)});
  }
  return out;
}

}  // namespace tvl::clips
