#pragma once
// The one road of the main window to the screen: found or built again from its configuration,
// fitted to at most nine tenths of its monitor's work area, centred, shown, restored, focused.
#include <string_view>

#include "shell/shell.hpp"

namespace tvl::app {

inline constexpr const char* kMainWindow = "main";

// Why the window is shown; only logged.
enum class ShowReason { Tray, Launch, SignIn };
std::string_view show_reason_name(ShowReason reason);

// Never fails to its caller: each failed step is skipped. Safe from any thread, the main thread
// included (no step waits on a loop).
void show_main_window(shell::Shell& shell, ShowReason reason);

// The size and place the window gets on a monitor, in logical pixels.
struct Fit {
  shell::LogicalSize size;
  shell::LogicalPosition position;
};
Fit fit_to_work_area(const shell::Monitor& monitor, shell::LogicalSize current);

}  // namespace tvl::app
