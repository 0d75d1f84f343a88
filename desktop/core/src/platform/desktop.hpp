#pragma once
// Top-level windows of other programs (the game's and the League client's): found by exact title,
// with their rectangle, whether they are minimised, and which window has the foreground.
// (A Windows build would use FindWindowW, GetWindowRect, IsIconic and GetForegroundWindow.)
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

using WindowId = std::uint64_t;

struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowRect&) const = default;
};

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
  // The display the windows live on, for facilities that open their own connection to it (empty
  // when there is none).
  virtual std::string display() const = 0;
};

// The desktop of `display` (the DISPLAY environment variable when empty); one without windows when
// no display can be reached.
std::unique_ptr<Desktop> make_desktop(const std::string& display = "");

}  // namespace tvl::platform
