#pragma once
// The title bar's window buttons: minimise, maximise or restore, close (to the tray or out of the
// program, by `closeToTray`), snap layouts, and the maximised state the page draws from.
#include <expected>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "state/settings.hpp"

namespace tvl::app {

inline constexpr const char* kUnknownWindowAction = "unknown window action";

// Carries out `action` on the window labelled `label` and answers whether it is maximised
// afterwards. Errors: "unknown window action", or the shell's text of a failed operation (an
// action already done is not undone).
std::expected<bool, std::string> win_action(shell::Shell& shell, std::string_view label,
                                            const runtime::Locked<state::Settings>& settings, std::string_view action);

// A window whose browser window was closed from outside: the main window takes it as its close
// button (to the tray or out of the program, by `closeToTray`); any other window is hidden.
void window_closed_outside(shell::Shell& shell, std::string_view label,
                           const runtime::Locked<state::Settings>& settings);

}  // namespace tvl::app
