#pragma once
// The GPU path's timing rules, kept pure: output size, letterbox placement, frame admission with
// its slack and smoothed interval, and slot indexes on a segment's constant-rate timeline.
#include <cstdint>
#include <optional>

#include "media/size.hpp"

namespace tvl::capture {

using media::Size;

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// 16:9 at `height`, the width rounded down to an even number (720 gives 1280 x 720).
Size output_size(std::uint32_t height);

// Where a `source` picture lands, scaled to fit and centred, inside an `out` canvas.
Rect letterbox(Size source, Size out);

// Frame interval in ns for a frame rate (0 counts as 1).
std::uint64_t frame_interval_ns(std::uint32_t fps);

// Pacing of arriving frames; times are ns since the pipeline's origin.
struct Pacing {
  std::uint64_t interval = 0;
  std::uint64_t average = 0;  // smoothed arrival interval; 0 until measured
  std::optional<std::uint64_t> last_arrival;
  std::optional<std::uint64_t> next_due;

  // Measures the arrival at `t` and answers whether the frame is taken (false: too early).
  bool admit(std::uint64_t t);
  // The slack an early frame is allowed: half the average, between 2 ms and half the interval.
  std::uint64_t slack() const;
  // After a frame was written at `t`.
  void taken(std::uint64_t t);
};

// The slot of an instant `elapsed_ns` after the segment's first frame at `fps`: the nearest one,
// halves rounded up, never before `next_slot`.
std::uint64_t slot_index(std::uint64_t next_slot, std::int64_t elapsed_ns, std::uint32_t fps);

}  // namespace tvl::capture
