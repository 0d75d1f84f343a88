#pragma once
// The clips coaches asked for on the site, cut from the member's recordings while the footage is
// still on disk. One pass per sync run that sent a replay; no state of its own between passes.
#include <memory>

#include "clips/timing.hpp"
#include "runtime/runtime.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::state {
struct App;
}  // namespace tvl::state

namespace tvl::tasks {

using state::App;

// Fetches the requests, cuts the missing ones on the blocking pool, and announces the new clips.
// A failed fetch or a failed job ends the pass quietly; the next pass tries again.
runtime::Task<void> cut_requested_clips(shell::Shell& shell, std::shared_ptr<App> app,
                                        clips::Cutter cutter = media::cut_clip);

}  // namespace tvl::tasks
