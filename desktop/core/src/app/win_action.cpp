/*
 * Carries out the title bar's buttons on the window with a given label and reports whether it is
 * maximised afterwards. The action name is checked first, then the window is looked up, then the
 * action runs, and the first failure ends the call with its text. A main window closed from
 * outside takes the same path as its close button.
 */
#include "app/win_action.hpp"

#include "app/main_window.hpp"

namespace tvl::app {

std::expected<bool, std::string> win_action(shell::Shell& shell, std::string_view label,
                                            const runtime::Locked<state::Settings>& settings, std::string_view action) {
  if (action != "minimize" && action != "maximize" && action != "close" && action != "snap" && action != "state")
    return std::unexpected(std::string(kUnknownWindowAction));
  auto window = shell.window(label);
  if (!window) return std::unexpected(shell::error_text({shell::ShellError::Kind::NoWindow, std::string(label)}));
  auto failed = [](const shell::ShellError& e) { return std::unexpected(shell::error_text(e)); };

  if (action == "minimize") {
    if (auto r = window->minimize(); !r) return failed(r.error());
  } else if (action == "maximize") {
    // One button does both jobs, so the current state decides the direction: a maximised window is
    // restored, any other is maximised.
    auto maximized = window->is_maximized();
    if (!maximized) return failed(maximized.error());
    auto r = *maximized ? window->unmaximize() : window->maximize();
    if (!r) return failed(r.error());
  } else if (action == "close") {
    bool to_tray = settings.with([](const state::Settings& s) { return s.closeToTray; });
    if (!to_tray) {
      // Leaves the program; hiding, the other branch, keeps it running in the tray.
      shell.exit(0);
    } else if (auto r = window->hide(); !r) {
      return failed(r.error());
    }
  }
  // "snap" opens the system's snap layouts where the desktop has them; Linux desktops have no
  // such shortcut, so nothing is sent. "state" changes nothing.
  auto maximized = window->is_maximized();
  // Asked again after the action, since a value read before the toggle would be out of date.
  if (!maximized) return failed(maximized.error());
  return *maximized;
}

void window_closed_outside(shell::Shell& shell, std::string_view label,
                           const runtime::Locked<state::Settings>& settings) {
  if (label == kMainWindow) {
    (void)win_action(shell, label, settings, "close");
  } else if (auto window = shell.window(label)) {
    (void)window->hide();
  }
}

}  // namespace tvl::app
