#pragma once
// Key state and screen sampling for combo drills: whether a key (by Windows virtual-key code) is
// down, the class of the window that has the foreground, the screen size, and a copy of a strip
// of the screen. (A Windows build would use GetAsyncKeyState, GetForegroundWindow with
// GetClassNameW, GetSystemMetrics and a GDI BitBlt with GetDIBits.)
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvl::platform {

// Windows virtual-key codes the drills bind: letters and digits are their upper-case ASCII codes.
inline constexpr std::uint16_t kVkRightButton = 2;

class Input {
 public:
  virtual ~Input() = default;
  // The class name of the foreground window; none when no window has the foreground.
  virtual std::optional<std::string> foreground_class() = 0;
  // Whether each of `vks` is held down now (letters, digits and the right mouse button at least),
  // into `down` (as long as `vks`): read in one go, not a query per key.
  virtual void keys_down(std::span<const std::uint16_t> vks, std::span<bool> down) = 0;
};

struct ScreenSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // The primary screen's size in pixels; zero when unknown.
  virtual ScreenSize size() = 0;
  // The strip at (x, y) of `width` x `height` pixels, top-down rows of blue, green, red and a
  // spare byte; none when the copy failed.
  virtual std::optional<std::vector<std::uint8_t>> grab(std::int32_t x, std::int32_t y, std::int32_t width,
                                                        std::int32_t height) = 0;
};

}  // namespace tvl::platform
