#pragma once
// The two champion-select windows on the desktop: the side panel "champselect" placed beside the
// League client's window (moving the client aside once when neither side has room, and back
// afterwards), and the enemy-pick overlay "csoverlay" fitted over the client, owned by it, and
// made click-through except while the pointer is over a hotspot or the card. Geometry is in
// physical screen pixels; fractions are of the client window's width and height.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "champ_select/state.hpp"
#include "champ_select/windows.hpp"
#include "platform/desktop.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace tvl::champ_select {

inline constexpr std::string_view kPanelLabel = "champselect";
inline constexpr std::string_view kOverlayLabel = "csoverlay";
inline constexpr std::string_view kClientProcess = "LeagueClientUx.exe";

// The follower's test period while the overlay exists, and its wait while it does not.
inline constexpr std::chrono::milliseconds kFollowPeriod{50};
inline constexpr std::chrono::milliseconds kFollowIdle{500};

using platform::ScreenRect;
using platform::WindowId;

// --- panel geometry ---
// A champion-select window: frameless, without shadow or taskbar entry, fixed size, built hidden
// and unfocused, not on top.
shell::WindowConfig assistant_window_config(std::string_view label, std::string page, std::string title,
                                            shell::LogicalSize size);
shell::WindowConfig panel_window_config();
// The panel's width for a client window `height` pixels high at `dpi` (below 97 counts as 96).
std::int32_t panel_width(std::int32_t height, std::uint32_t dpi);
// Where to move the client so that the panel fits beside it; none when it fits already or
// cannot fit at all.
std::optional<std::int32_t> client_shift_x(ScreenRect client, ScreenRect work, std::int32_t width);
ScreenRect panel_rect(ScreenRect client, ScreenRect work, std::int32_t width);

// The client window moved aside for the panel: its former left edge and top, and where it went.
struct MovedClient {
  WindowId window = 0;
  std::int32_t former_left = 0;
  std::int32_t top = 0;
  std::int32_t new_left = 0;
};

// --- overlay geometry ---
shell::WindowConfig overlay_window_config();
// Float to pixel conversions: saturated to 32 bits, NaN gives 0. `round_px` rounds halves away
// from zero, `trunc_px` toward zero, `ceil_px` up.
std::int32_t round_px(double v);
std::int32_t trunc_px(double v);
std::int32_t ceil_px(double v);
// The live hit square of the hotspot of `slot` of `of` (0 counts as 1) on a W x H client.
struct HitBox {
  std::int32_t left = 0, top = 0, side = 0;
  bool operator==(const HitBox&) const = default;
};
HitBox hotspot_box(std::uint64_t slot, std::uint64_t of, std::int32_t width, std::int32_t height);
// The pointer at (hx, hy) from the client's top left is over one of the slots' hotspots.
bool hotspot_hit(const std::vector<EnemySlot>& slots, std::int32_t width, std::int32_t height, std::int32_t hx,
                 std::int32_t hy);
bool card_hit(const Card& card, std::int32_t width, std::int32_t height, std::int32_t hx, std::int32_t hy);
// The part of the client window inside the work area, as fractions; 0, 0, 1, 1 when unknown or empty.
Visible visible_part(std::optional<ScreenRect> work, ScreenRect client);

// The champion-select windows over a desktop and the shell.
class DesktopWindows final : public Windows {
 public:
  // `client_process` finds the League client's process id.
  DesktopWindows(shell::Shell& shell, std::shared_ptr<platform::Desktop> desktop,
                 std::function<std::optional<std::uint32_t>()> client_process);

  // The assistant state whose card and visible cells the overlay uses.
  void attach(std::weak_ptr<ChampSelect> cs);

  void show_panel(bool push_client) override;
  void close_panel_window() override;
  void put_client_back() override;
  void show_overlay(bool wanted) override;
  void close_overlay() override;
  void hide_panel_window();

  // The client's largest visible top-level window.
  std::optional<WindowId> find_client_window() const;
  std::optional<ScreenRect> monitor_work_area(WindowId window) const;

  // One test of the pointer against the hotspots and the card, switching click-through on a change.
  void follow_once(ChampSelect& cs);
  // Forever: every 50 ms while the overlay exists, every 500 ms otherwise.
  runtime::Task<void> follow(std::shared_ptr<ChampSelect> cs);

  bool click_through() const { return click_through_.load(); }

 private:
  // Hands the window to the shell at `rect` (physical pixels) and shows it there, for a window
  // that has no handle on the desktop until it is first shown.
  void show_through_shell(shell::Window& window, ScreenRect rect);
  // The panel's window in the shell, built when it has none yet; null when it cannot be built.
  std::shared_ptr<shell::Window> panel_shell_window();
  // The client moved left to make room for a panel `width` wide, once until it is put back;
  // `rect` follows it.
  void move_client_aside(WindowId client, ScreenRect& rect, ScreenRect work, std::int32_t width);
  // Shows the panel at `place`, above the client; behind it while another window is in front.
  void place_panel(WindowId panel, WindowId client, ScreenRect place);

  shell::Shell& shell_;
  std::shared_ptr<platform::Desktop> desktop_;
  std::function<std::optional<std::uint32_t>()> client_process_;
  std::mutex moved_mutex_;
  std::optional<MovedClient> moved_;
  // Written by the watcher, read by the follower: 0 is none.
  std::atomic<WindowId> overlay_owner_{0};
  std::atomic<bool> click_through_{true};
  std::mutex cs_mutex_;
  std::weak_ptr<ChampSelect> cs_;
};

// Starts the overlay follower of `windows` on the shell's runtime; the handle stops it.
runtime::TaskHandle start_overlay_follower(shell::Shell& shell, std::shared_ptr<DesktopWindows> windows,
                                           std::shared_ptr<ChampSelect> cs);

}  // namespace tvl::champ_select
