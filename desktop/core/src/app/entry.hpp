#pragma once
// Process entry of tovrel_app: the update applier or the desktop application.
#include <span>
#include <string>
#include <vector>

namespace tvl::app {

// Tells the two modes apart by the first argument and answers the exit code.
int process_entry(int argc, char** argv);

// Runs the desktop application until it ends; answers the exit code.
int run(const std::vector<std::string>& args);

// True when an element is exactly "--minimized" or "--hidden".
bool has_tray_flag(std::span<const std::string> args);

}  // namespace tvl::app
