#pragma once
// Key state and screen sampling for combo drills: whether a key (by Windows virtual-key code) is
// down, the class of the window that has the foreground, the screen size, and a copy of a strip
// of the screen. (A Windows build would use GetAsyncKeyState, GetForegroundWindow with
// GetClassNameW, GetSystemMetrics and a GDI BitBlt with GetDIBits.)
#include <chrono>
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
  // Between these two (the key poller's run), key changes may be followed as the system reports
  // them, so that `keys_down` costs no request; outside, each read asks. Calls pair up and may
  // overlap (a poller ending while the next starts).
  virtual void start_key_watch() {}
  virtual void stop_key_watch() {}
  // While key changes are followed: returns once one has come in or `limit` has passed, and
  // gives true. False at once when they are not followed: the caller polls instead.
  virtual bool wait_key_change(std::chrono::milliseconds /*limit*/) { return false; }
  // The display is gone (its connection broke): no read gives anything from now on.
  virtual bool lost() { return false; }
};

// A key watch for as long as this lives.
class KeyWatch {
 public:
  explicit KeyWatch(Input& input) : input_(input) { input_.start_key_watch(); }
  ~KeyWatch() { input_.stop_key_watch(); }
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

 private:
  Input& input_;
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
