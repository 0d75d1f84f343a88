#pragma once
// The drills' start-up: the combos folder, the drills service as the drills commands' state, the
// combo catalogue refresh and the drills ticker.
#include <memory>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace tvl::state {
struct App;
}

namespace tvl::app {

struct Machine;

// The error stops the start: the service's loopback client could not be built.
std::expected<void, std::string> start_drills(shell::Shell& shell, std::shared_ptr<state::App> app, Machine& machine);

// The body of one of the drills commands ("drills_view", "drills_start", "drills_seen",
// "drills_cancel", "drills_confirm_leave", "drills_owned"), or the argument error.
using DrillsBody = runtime::Task<std::expected<json::OrderedJson, std::string>>;
std::expected<DrillsBody, std::string> drills_command(shell::Shell& shell, const shell::Invoke& call);

// Whether the member's account record is present (the drills tasks' account test).
bool account_known(const state::App& app);

}  // namespace tvl::app
