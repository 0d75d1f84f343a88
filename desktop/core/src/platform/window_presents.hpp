#pragma once
// The frames another program's window presents, as the display server reports them: a watch on a
// thread of its own that calls back once per redraw of the window, until it is stopped.
// (A Windows build would count the frames a Windows.Graphics.Capture session of the window
// delivers, with a minimum update interval of 1 ms.)
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.hpp"

namespace tvl::platform {

class PresentWatch {
 public:
  virtual ~PresentWatch() = default;  // stops the watch when still running
  // Ends the watch and waits for its thread; no callback runs afterwards. Idempotent.
  virtual void stop() = 0;
};

// Called on the watch's thread, once per presented frame; it must return quickly.
using OnPresent = std::function<void()>;

// A watch of `window` on `display`, or why none can be made (no display, no damage reports).
std::expected<std::unique_ptr<PresentWatch>, std::string> watch_presents(const std::string& display, WindowId window,
                                                                         OnPresent on_present);

}  // namespace tvl::platform
