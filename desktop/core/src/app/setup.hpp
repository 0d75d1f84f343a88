#pragma once
// The setup step: run once on the main thread before the shell answers any page. Creates the data
// folder and the log, lowers the priority, installs the panic hook, loads the settings, builds
// the tray, logs "started", sets start at login and shows the main window unless the program
// starts to the tray, then starts the background tasks.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "shell/shell.hpp"

namespace tvl::state {
struct App;
}

namespace tvl::app {

struct Machine;

// `args` are the program's own arguments (without the program path); `machine` the platform layers
// the assembly built. The error makes the start fail: the data folder cannot be resolved or made,
// or the tray cannot be built.
std::expected<void, std::string> setup(shell::Shell& shell, Machine& machine,
                                       const std::vector<std::string>& args);

// The updater's start-up: its settings (TVL_UPDATE_ENDPOINTS, TVL_UPDATE_PUBKEY, the site's roots
// for the update host), the machine's updater host and local peer root (the game probe trusts
// it), the host probe over the app state and the program's own arguments.
void start_app_updater(shell::Shell& shell, Machine& machine, std::shared_ptr<state::App> app,
                       const std::vector<std::string>& args);

// The program's window and tray icon, 32 x 32 RGBA.
shell::Image default_icon();

}  // namespace tvl::app
