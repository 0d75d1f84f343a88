#pragma once
// The updater's Linux side, over the platform's process layer. Only the assembly builds them.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/processes.hpp"
#include "updater/applier.hpp"
#include "updater/glue.hpp"

namespace tvl::updater {

// `game_process` answers whether the game's own process runs.
std::shared_ptr<UpdaterHost> make_updater_host(std::function<bool()> game_process);

// The update applier's system: it watches the application process `app_pid` and finds other
// copies of the application through `processes`.
std::unique_ptr<ApplySystem> make_apply_system(std::uint32_t app_pid, std::unique_ptr<platform::Processes> processes);

}  // namespace tvl::updater
