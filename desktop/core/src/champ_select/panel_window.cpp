// The side panel beside the League client's window: its width from the client's height, its side,
// its place in the stacking order, and the client moved aside once when neither side has room.
#include <algorithm>

#include "champ_select/desktop_windows.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::champ_select {

namespace {

// Docks a companion window against the client's window, within the work area of the client's
// monitor. The arithmetic sits in free functions that only turn rectangles into numbers; the
// DesktopWindows methods read the desktop, feed those functions and apply the answers. Showing
// derives the width from the client, optionally shifts the client, and only then computes the
// panel's rectangle, because a shift changes the input. The shift is remembered in one record
// under its own lock, which blocks a second shift until the put-back call takes it out.
constexpr std::int32_t kPanelMinWidth = 300;
constexpr std::int32_t kPanelMaxWidth = 460;
constexpr std::int32_t kPanelPercent = 46;
constexpr std::int32_t kDpiBase = static_cast<std::int32_t>(platform::kBaseDpi);

// Saturates instead of wrapping. The callers add and subtract coordinates in 64 bits, so a sum
// past the 32-bit range ends at the limit and not on the opposite side of the desktop.
std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

shell::WindowConfig assistant_window_config(std::string_view label, std::string page, std::string title,
                                            shell::LogicalSize size) {
  shell::WindowConfig c;
  c.label = std::string(label);
  c.page = std::move(page);
  c.title = std::move(title);
  c.size = size;
  c.resizable = false;
  // Created hidden and without focus, so the window is not seen before it has been given its
  // place.
  c.visible = false;
  c.decorations = false;
  c.shadow = false;
  c.skip_taskbar = true;
  c.focus = false;
  c.transparent = false;
  c.always_on_top = false;
  return c;
}

shell::WindowConfig panel_window_config() {
  return assistant_window_config(kPanelLabel, "champ-select.html", "Tovrel · Seleção de campeões", {331, 720});
}

// Works in logical pixels so the limits mean the same at every scale, then converts back to
// physical ones. A client 1080 high at 150% is 720 logical, 46% of that is 331, and the result is
// 496 physical. A logical height of 500 gives 230, raised to 300.
std::int32_t panel_width(std::int32_t height, std::uint32_t dpi) {
  // A DPI at or below the base, zero included, counts as the base, so the division below never
  // sees zero.
  const std::int64_t d = dpi < platform::kBaseDpi + 1 ? kDpiBase : static_cast<std::int64_t>(dpi);
  const std::int64_t logical = static_cast<std::int64_t>(height) * kDpiBase / d;
  const std::int64_t width = std::clamp<std::int64_t>(logical * kPanelPercent / 100, kPanelMinWidth, kPanelMaxWidth);
  return clamp_i32(width * d / kDpiBase);
}

// Gives the client's new left edge, or nothing when no move helps: the two windows together are
// wider than the work area, or one side already has room.
std::optional<std::int32_t> client_shift_x(ScreenRect client, ScreenRect work, std::int32_t w) {
  const std::int64_t client_right = std::int64_t{client.x} + client.width;
  const std::int64_t work_right = std::int64_t{work.x} + work.width;
  if (std::int64_t{client.width} + w > work.width) return std::nullopt;
  if (std::int64_t{client.x} - w >= work.x) return std::nullopt;
  if (client_right + w <= work_right) return std::nullopt;
  // With a work area from 0 to 1920, a client at 325 that is 1280 wide and a panel of 331, the
  // candidates are 309 (16 away) and 331 (6 away), so the client goes to 331. On a tie the panel
  // gets the right side.
  const std::int64_t to_left = work_right - client.width - w;  // the panel then goes on the right
  const std::int64_t to_right = std::int64_t{work.x} + w;      // the panel then goes on the left
  const auto far = [&](std::int64_t to) { return to > client.x ? to - client.x : client.x - to; };
  return clamp_i32(far(to_left) <= far(to_right) ? to_left : to_right);
}

ScreenRect panel_rect(ScreenRect client, ScreenRect work, std::int32_t w) {
  const std::int64_t client_right = std::int64_t{client.x} + client.width;
  const std::int64_t work_right = std::int64_t{work.x} + work.width;
  // Never wider than the work area and never below one pixel.
  const std::int64_t width = std::max<std::int64_t>(std::min<std::int64_t>(w, work.width), 1);
  std::int64_t x = 0;
  if (client_right + width <= work_right) {
    x = client_right;
  } else if (client.x - width >= work.x) {
    x = client.x - width;
  } else if (work_right - client_right >= client.x - std::int64_t{work.x}) {
    // Neither side fits, so the panel overlaps the client on the side with more space, pinned to
    // that edge of the work area.
    x = std::max<std::int64_t>(work_right - width, work.x);
  } else {
    x = work.x;
  }
  // The panel spans only the part of the client's height that lies inside the work area; with no
  // overlap the height falls back to 1.
  const std::int64_t y = std::max(client.y, work.y);
  const std::int64_t bottom =
      std::min(std::int64_t{client.y} + client.height, std::int64_t{work.y} + work.height);
  return {clamp_i32(x), clamp_i32(y), clamp_i32(width), clamp_i32(std::max<std::int64_t>(bottom - y, 1))};
}

DesktopWindows::DesktopWindows(shell::Shell& shell, std::shared_ptr<platform::Desktop> desktop,
                               std::function<std::optional<std::uint32_t>()> client_process)
    : shell_(shell), desktop_(std::move(desktop)), client_process_(std::move(client_process)) {}

void DesktopWindows::attach(std::weak_ptr<ChampSelect> cs) {
  std::lock_guard lock(cs_mutex_);
  cs_ = std::move(cs);
}

std::optional<WindowId> DesktopWindows::find_client_window() const {
  // An empty callback counts as no running client.
  auto pid = client_process_ ? client_process_() : std::nullopt;
  if (!pid) return std::nullopt;
  return platform::largest_window_of(*desktop_, *pid);
}

std::optional<ScreenRect> DesktopWindows::monitor_work_area(WindowId window) const {
  return desktop_->work_area(window);
}

// The shell takes logical units while the rectangle is in physical pixels, hence the division. The
// scale stays 1 when the monitor cannot be read.
void DesktopWindows::show_through_shell(shell::Window& window, ScreenRect rect) {
  double scale = 1;
  if (auto m = window.current_monitor(); m && *m && (*m)->scale_factor > 0) scale = (*m)->scale_factor;
  (void)window.set_size({rect.width / scale, rect.height / scale});
  (void)window.set_position({rect.x / scale, rect.y / scale});
  if (auto shown = window.is_visible(); shown && !*shown) (void)window.show();
}

// Reuses the window with the panel's label and builds it only when there is none. Null means the
// build failed, and the caller then shows nothing.
std::shared_ptr<shell::Window> DesktopWindows::panel_shell_window() {
  if (auto window = shell_.window(kPanelLabel)) return window;
  auto built = shell_.build_window(panel_window_config());
  if (!built) {
    log::warn(log::kPanelWindowTarget, "champ select panel not built", {{"error", shell::error_text(built.error())}});
    return nullptr;
  }
  return *built;
}

// Updates `rect` as well as the window, so the caller computes the panel's place from where the
// client now stands. The record is written only after the move succeeded; a failed move leaves
// `rect` alone and may be tried again.
void DesktopWindows::move_client_aside(WindowId client, ScreenRect& rect, ScreenRect work, std::int32_t width) {
  {
    std::lock_guard lock(moved_mutex_);
    if (moved_) return;
  }
  auto left = client_shift_x(rect, work, width);
  if (!left || !desktop_->set_window_pos(client, {}, {*left, rect.y, 0, 0}, platform::kNoSize | platform::kNoZOrder))
    return;
  {
    std::lock_guard lock(moved_mutex_);
    moved_ = MovedClient{client, rect.x, rect.y, *left};
  }
  log::info(log::kPanelWindowTarget, "client window moved aside for the panel", {{"by", std::int64_t{*left} - rect.x}});
  rect.x = *left;
}

void DesktopWindows::place_panel(WindowId panel, WindowId client, ScreenRect place) {
  platform::InsertAfter after{platform::InsertAfter::Kind::Topmost, 0};
  const auto front = desktop_->foreground();
  // An unknown foreground window is treated like another application in front: the panel gives up
  // its topmost state and sits right behind the client, so it doesn't cover that application.
  if (!front || (*front != client && *front != panel)) {
    if (desktop_->topmost(panel))
      (void)desktop_->set_window_pos(panel, {platform::InsertAfter::Kind::NoTopmost, 0}, {},
                                     platform::kNoSize | platform::kNoMove);
    after = {platform::InsertAfter::Kind::Behind, client};
  }
  (void)desktop_->set_window_pos(panel, after, place, 0);
  (void)desktop_->show_window(panel, platform::ShowCommand::ShowNoActivate);
}

void DesktopWindows::show_panel(bool push_client) {
  const auto client = find_client_window();
  if (!client || desktop_->minimised(*client)) return hide_panel_window();
  auto rect = platform::screen_rect(*desktop_, *client);
  const auto work = monitor_work_area(*client);
  if (!rect || !work) return hide_panel_window();

  auto window = panel_shell_window();
  if (!window) return;
  const std::int32_t w = panel_width(rect->height, desktop_->dpi(*client));
  auto panel = window->native_handle();
  if (!panel) {
    // Not on the screen yet: the shell opens it in place, and the next call places it.
    show_through_shell(*window, panel_rect(*rect, *work, w));
    return;
  }
  // Has to come before panel_rect, which reads the shifted `rect`. The width stays valid because
  // the move doesn't change the client's height.
  if (push_client) move_client_aside(*client, *rect, *work, w);
  place_panel(*panel, *client, panel_rect(*rect, *work, w));
}

void DesktopWindows::hide_panel_window() {
  // Looks the window up without building it, so hiding a panel that was never shown does nothing.
  auto window = shell_.window(kPanelLabel);
  if (!window) return;
  if (auto panel = window->native_handle()) (void)desktop_->show_window(*panel, platform::ShowCommand::Hide);
}

void DesktopWindows::close_panel_window() {
  if (auto window = shell_.window(kPanelLabel)) (void)window->close();
}

void DesktopWindows::put_client_back() {
  std::optional<MovedClient> moved;
  {
    std::lock_guard lock(moved_mutex_);
    // Taken out before the checks, so the record is gone whatever they decide and a later show may
    // move the client again.
    moved = std::exchange(moved_, std::nullopt);
  }
  if (!moved) return;
  const auto now = platform::screen_rect(*desktop_, moved->window);
  if (!now) return;
  const auto client = find_client_window();
  // The client goes back only if it is still the same window at the left edge it was given; if the
  // user has dragged it sideways since, it stays there.
  if (!client || *client != moved->window || now->x != moved->new_left) return;
  if (desktop_->set_window_pos(moved->window, {}, {moved->former_left, moved->top, 0, 0},
                               platform::kNoSize | platform::kNoZOrder))
    log::info(log::kPanelWindowTarget, "client window put back");
}

}  // namespace tvl::champ_select
