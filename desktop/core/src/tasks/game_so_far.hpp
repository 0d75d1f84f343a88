#pragma once
// The footage of a game still going on, for the live-game task's checkpoints and for the
// program's end mid-game: a recorder stopped on the blocking pool, and the game's index saved as
// it stands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "capture/recorder.hpp"
#include "files/store_error.hpp"
#include "recordings/index.hpp"
#include "league/live_documents.hpp"
#include "recordings/live_moments.hpp"
#include "runtime/runtime.hpp"

namespace tvl::tasks {

// Stops one recorder on the blocking pool and answers its closed segments; a stop that fails is
// logged and answers none.
runtime::Task<std::vector<recordings::Segment>> stop_job(capture::Recorder recorder);

// Under the store lock: the game's index, still recording, with `segments` by start and the
// recorder's holes, the game's clock, moments (tagged with `players`) and spans, merged with the
// clips, anchors and holes another saver added. Blocking.
std::expected<void, files::StoreError> save_game_so_far(const std::filesystem::path& folder, std::int64_t game_id,
                                                        std::vector<recordings::Segment> segments,
                                                        const capture::RecorderShared& recorder,
                                                        const recordings::TrackedGame& game,
                                                        const league::PlayerMap& players);

}  // namespace tvl::tasks
