#pragma once
// Replay jobs for games the site already stores, put into the sync queue so the sync loop
// downloads and uploads their replays later.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/app.hpp"

namespace tvl::tasks {

// A game to queue: its id and, when known, its queue id.
using GameToQueue = std::pair<std::int64_t, std::optional<std::int64_t>>;

// Holds the sync state's lock across the whole change and its save into the data folder's
// sync.json; `why` is only logged. Never fails: a sync.json that is not written is logged and
// written again with the next change.
runtime::Task<void> queue_replays(state::SyncCell& sync, runtime::Clock& clock, std::filesystem::path data_dir,
                                  std::vector<GameToQueue> games, std::string why);

}  // namespace tvl::tasks
