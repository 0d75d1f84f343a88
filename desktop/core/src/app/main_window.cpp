/*
 * Brings the main window to the screen, either the one that is open or one built again from its
 * configuration. show_main_window picks a monitor and turns the window's physical size into
 * logical pixels, fit_to_work_area works out size and place from these, and both are applied
 * before the window is shown.
 */
#include "app/main_window.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::app {

namespace {
constexpr shell::LogicalSize kMinimum{400, 600};
constexpr shell::LogicalSize kConfigured{700, 980};
}  // namespace

std::string_view show_reason_name(ShowReason reason) {
  switch (reason) {
    case ShowReason::Tray: return "Tray";
    case ShowReason::Launch: return "Launch";
    case ShowReason::SignIn: return "SignIn";
  }
  return "Launch";
}

Fit fit_to_work_area(const shell::Monitor& monitor, shell::LogicalSize current) {
  // A scale of zero or less counts as 1, since the sizes and the position below are divided by it.
  double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  double work_w = static_cast<double>(monitor.work_area.width) / scale;
  double work_h = static_cast<double>(monitor.work_area.height) / scale;
  auto dim = [](double work, double now, double minimum) {
    // The minimum wins over nine tenths, though not over the work area itself. For a window 980
    // high, a work height of 1040 gives 936; one of 600 gives 600, because 540 is under the
    // minimum.
    return std::max(std::min(0.9 * work, now), std::min(work, minimum));
  };
  Fit fit;
  fit.size = {dim(work_w, current.width, kMinimum.width), dim(work_h, current.height, kMinimum.height)};
  // Adding the work area's origin keeps the window on its own monitor when that one does not start
  // at zero.
  fit.position = {static_cast<double>(monitor.work_area.x) / scale + (work_w - fit.size.width) / 2,
                  static_cast<double>(monitor.work_area.y) / scale + (work_h - fit.size.height) / 2};
  return fit;
}

void show_main_window(shell::Shell& shell, ShowReason reason) {
  log::debug(log::kAppTarget, "window shown", {{"reason", show_reason_name(reason)}});
  auto window = shell.window(kMainWindow);
  if (!window) {
    const auto* entry = shell.config_window(kMainWindow);
    if (!entry) return;
    auto built = shell.build_window(*entry);
    if (!built) {
      log::warn(log::kAppTarget, "window not rebuilt", {{"error", shell::error_text(built.error())}});
      return;
    }
    window = *built;
  }

  auto monitor = window->current_monitor();
  if (!monitor) monitor = window->primary_monitor();
  // The call can fail or answer with no monitor; the window then keeps its size and place and is
  // still shown.
  if (monitor && *monitor) {
    const auto& m = **monitor;
    double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
    shell::LogicalSize current = kConfigured;
    if (auto inner = window->inner_size())
      current = {static_cast<double>(inner->width) / scale, static_cast<double>(inner->height) / scale};
    auto fit = fit_to_work_area(m, current);
    (void)window->set_size(fit.size);
    (void)window->set_position(fit.position);
  }
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace tvl::app
