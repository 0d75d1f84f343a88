#pragma once
// Pixels of one top-level window of another program, read on demand into a pool of two frame
// buffers, also while other windows cover it.
// (A Windows build would use a Windows.Graphics.Capture frame pool of two buffers instead.)
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace tvl::platform {

// One frame: 8-bit BGRA rows of `stride` bytes; valid until the same buffer is grabbed into again
// (two grabs later).
struct BgraView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

enum class GrabFailure {
  NotShown,       // minimised or unmapped: no content to read now
  Closed,         // the window no longer exists
  SharedMemory,   // no shared-memory buffer for the pixels could be made
  Depth,          // the pixels are neither 24 nor 32 bits deep
  ReadRefused,    // the display refused to read the pixels of the shown window
  NoCopy,         // the display made no off-screen copy of the shown window
  NoAnswer,       // the display did not answer within a few seconds (stopped or hung)
};

// "window not shown", "window closed", "no shared memory for the window's pixels",
// "window pixels of another depth than 24 or 32 bits", "window pixels refused by the display",
// "no off-screen copy of the window from the display", "the display did not answer".
std::string_view grab_failure_text(GrabFailure failure);

class WindowFrames {
 public:
  virtual ~WindowFrames() = default;
  // The window's current content.
  virtual std::expected<BgraView, GrabFailure> grab() = 0;
};

// A reader of `window` on `display`, or the reason it cannot be made.
std::expected<std::unique_ptr<WindowFrames>, std::string> open_window_frames(const std::string& display,
                                                                              WindowId window);

}  // namespace tvl::platform
