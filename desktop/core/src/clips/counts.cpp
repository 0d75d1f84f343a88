#include "clips/counts.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/commands.hpp"

namespace tvl::clips {

using app::emit_changed;
using app::set_clips_waiting;

std::vector<GameClips> clips_waiting(const std::vector<recordings::SavedRecording>& saved) {
  std::vector<GameClips> out;
  for (const auto& [dir, r] : saved) {
    if (!r.awaiting_moments) continue;
    auto kept = std::ranges::count_if(r.clips, [](const clips::Clip& c) { return !c.deleted; });
    out.push_back({r.game_id, static_cast<std::uint64_t>(kept)});
  }
  return out;
}

void refresh_clip_counts(shell::Shell& shell, App& app) {
  auto list = clips_waiting(recordings::saved_recordings(app.data_dir / "recordings"));
  set_clips_waiting(app.status, std::move(list), [&shell] { emit_changed(shell); });
}

}  // namespace tvl::clips
