#pragma once
// The status's list of recordings whose clips are ready while the site's decoded moments for the
// game are still awaited.
#include <vector>

#include "app/status.hpp"
#include "recordings/store.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::clips {

using app::App;
using app::GameClips;

// One entry per recording awaiting the site's decoded moments, in the store's order, with the
// number of its clips not marked deleted (0 included).
std::vector<GameClips> clips_waiting(const std::vector<recordings::SavedRecording>& saved);

// Rebuilds `clipsWaiting` from the saved recordings of the data folder; emits "tvl://changed"
// only when the list changed. Reads every index: call it from the blocking pool or after a job.
void refresh_clip_counts(shell::Shell& shell, App& app);

}  // namespace tvl::clips
