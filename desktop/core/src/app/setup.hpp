#pragma once
// The setup step: run once on the main thread before the shell answers any page. Creates the data
// folder and the log, lowers the priority, installs the panic hook, loads the settings, builds
// the tray, logs "started", sets start at login and shows the main window unless the program
// starts to the tray. Each background task is started by its own module in its place below.
#include <expected>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tvl::app {

struct Machine;

// `args` are the program's own arguments (without the program path); `machine` the platform layers
// the assembly built. The error makes the start fail: the data folder cannot be resolved or made,
// or the tray cannot be built.
std::expected<void, std::string> setup(shell::Shell& shell, Machine& machine,
                                       const std::vector<std::string>& args);

// The program's window and tray icon, 32 x 32 RGBA.
shell::Image default_icon();

}  // namespace tvl::app
