#pragma once
// The clips coaches asked for on the site, cut from the member's recordings while the footage is
// still on disk. One pass per sync run that sent a replay; no state of its own between passes.
#include <memory>

#include "clips/timing.hpp"
#include "runtime/runtime.hpp"
#include "tasks/folder_peers.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::tasks {

// Fetches the requests from `site`, cuts the missing ones on the blocking pool, and announces the
// new clips. A failed fetch or a failed job ends the pass quietly; the next pass tries again.
runtime::Task<void> cut_requested_clips(FolderPeers peers, std::shared_ptr<api::Api> site,
                                        clips::Cutter cutter = media::cut_clip);

}  // namespace tvl::tasks
