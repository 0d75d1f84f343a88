/*
 * Turns each grab failure into a fixed text; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "platform/window_frames.hpp"

namespace tvl::platform {

std::string_view grab_failure_text(GrabFailure failure) {
  switch (failure) {
    case GrabFailure::NotShown: return "window not shown";
    case GrabFailure::Closed: return "window closed";
    case GrabFailure::SharedMemory: return "no shared memory for the window's pixels";
    case GrabFailure::Depth: return "window pixels of another depth than 24 or 32 bits";
    case GrabFailure::ReadRefused: return "window pixels refused by the display";
    case GrabFailure::NoCopy: return "no off-screen copy of the window from the display";
    case GrabFailure::NoAnswer: return "the display did not answer";
  }
  // Reached only by a value that is none of the enumerators.
  return "window not shown";
}

}  // namespace tvl::platform
