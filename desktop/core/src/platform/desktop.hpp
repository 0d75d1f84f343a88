#pragma once
// Top-level windows of other programs (the game's and the League client's): found by exact title
// or listed with their process, with their rectangle, whether they are minimised, their DPI and
// monitor work area; moved, stacked, shown and hidden without being activated; owned by another
// window; made to let the pointer through. Also the pointer position and the foreground window.
// (A Windows build would use FindWindowW, EnumWindows, GetWindowThreadProcessId, GetWindowRect,
// IsIconic, GetDpiForWindow, MonitorFromWindow, SetWindowPos, ShowWindow, GWLP_HWNDPARENT,
// WS_EX_TOPMOST, WS_EX_TRANSPARENT, GetCursorPos and GetForegroundWindow.)
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::platform {

using WindowId = std::uint64_t;

struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowRect&) const = default;
};

// A rectangle in screen pixels with signed sides, as placement arithmetic uses it.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// One top-level window as a listing sees it.
struct TopWindow {
  WindowId id = 0;
  std::uint32_t pid = 0;  // 0: the owner process is not known
  bool visible = false;   // shown (mapped), whether or not other windows cover it
  bool operator==(const TopWindow&) const = default;
};

// Where a move puts the window in the stacking order.
struct InsertAfter {
  enum class Kind {
    Keep,       // the order stays (no insert-after window)
    Topmost,    // into the band above every ordinary window, at its top
    NoTopmost,  // out of that band, to the top of the ordinary windows
    Behind,     // directly behind `window`
  };
  Kind kind = Kind::Keep;
  WindowId window = 0;
  bool operator==(const InsertAfter&) const = default;
};

// What a move leaves alone; the window is never activated by a move.
inline constexpr unsigned kNoSize = 1;    // the width and height are ignored
inline constexpr unsigned kNoMove = 2;    // the position is ignored
inline constexpr unsigned kNoZOrder = 4;  // the insert-after place is ignored

enum class ShowCommand {
  Hide,
  ShowNoActivate,  // shown in its place without taking the focus
};

// A DPI below this counts as the base DPI (0 is what a failed query gives).
inline constexpr std::uint32_t kBaseDpi = 96;

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The first top-level window whose title is exactly `title` (any class); an empty title only
  // matches a window with an empty title.
  virtual std::optional<WindowId> find_window(std::string_view title) const = 0;
  // The window's rectangle in screen coordinates; none when the window is gone.
  virtual std::optional<WindowRect> rect(WindowId window) const = 0;
  // Minimised (iconic, or not shown at all); a window that is gone counts as minimised.
  virtual bool minimised(WindowId window) const = 0;
  // The window that has the foreground, when one does.
  virtual std::optional<WindowId> foreground() const = 0;
  // Every top-level window, in the system's order.
  virtual std::vector<TopWindow> top_level_windows() const = 0;
  // The window's DPI; 0 when it cannot be read.
  virtual std::uint32_t dpi(WindowId window) const = 0;
  // The work area (the screen less task bars and panels) of the monitor nearest the window.
  virtual std::optional<ScreenRect> work_area(WindowId window) const = 0;
  // Moves, sizes and restacks the window as `flags` allow; false when the system refused.
  virtual bool set_window_pos(WindowId window, InsertAfter after, ScreenRect rect, unsigned flags) = 0;
  virtual bool show_window(WindowId window, ShowCommand command) = 0;
  // The window is in the topmost band.
  virtual bool topmost(WindowId window) const = 0;
  // Makes `owner` the window's owner (none: owned by no window); an owned window stays above its
  // owner and is minimised and hidden with it.
  virtual bool set_owner(WindowId window, std::optional<WindowId> owner) = 0;
  virtual std::optional<WindowId> owner(WindowId window) const = 0;
  // Lets every pointer event through the window to what lies beneath (`on`), or not.
  virtual bool set_click_through(WindowId window, bool on) = 0;
  // The pointer's position on the screen.
  virtual std::optional<ScreenPoint> cursor() const = 0;
  // The display the windows live on, for facilities that open their own connection to it (empty
  // when there is none).
  virtual std::string display() const = 0;
};

// The window's rectangle with signed sides; none when the window is gone.
std::optional<ScreenRect> screen_rect(const Desktop& desktop, WindowId window);

// The shown top-level window of process `pid` with the largest area above 0 (the first of equal
// ones); none when it has none.
std::optional<WindowId> largest_window_of(const Desktop& desktop, std::uint32_t pid);

}  // namespace tvl::platform
