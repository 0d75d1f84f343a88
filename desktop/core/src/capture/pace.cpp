/*
 * Decides which arriving frames are recorded and where they land in the picture and on the
 * timeline. Pacing needs two calls in order: admit measures an arrival and compares it with
 * next_due, then taken moves next_due on after the write. Until taken has run once, no frame is
 * turned away.
 */
#include "capture/pace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tvl::capture {

namespace {
constexpr std::uint64_t kMinSlackNs = 2'000'000;
constexpr std::uint64_t kSmoothing = 8;  // the average moves by 1/8 of each new gap
constexpr std::uint64_t kGapLimit = 4;   // gaps of this many intervals or more are not measured

std::int32_t saturate(double v) {
  // NaN fails this comparison too and gives the minimum, so the cast below stays in range.
  if (!(v > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}
}  // namespace

Size output_size(std::uint32_t height) {
  return Size{static_cast<std::uint32_t>(2 * (std::uint64_t{height} * 8 / 9)), height};
}

Rect letterbox(Size source, Size out) {
  double sx = double(out.width) / double(source.width);
  double sy = double(out.height) / double(source.height);
  // 1024 x 768 in 1280 x 720 scales by min(1.25, 0.9375) to 960 x 720, from left 160 to right
  // 1120.
  double s = std::isnan(sx) ? sy : std::min(sx, sy);
  std::int64_t sw = saturate(source.width * s), sh = saturate(source.height * s);
  std::int64_t w = out.width, h = out.height;
  return Rect{static_cast<std::int32_t>((w - sw) / 2), static_cast<std::int32_t>((h - sh) / 2),
              static_cast<std::int32_t>((w + sw) / 2), static_cast<std::int32_t>((h + sh) / 2)};
}

std::uint64_t frame_interval_ns(std::uint32_t fps) { return 1'000'000'000ull / std::max<std::uint32_t>(fps, 1); }

bool Pacing::admit(std::uint64_t t) {
  if (last_arrival) {
    auto diff = static_cast<std::int64_t>(t - *last_arrival);
    if (diff > 0 && static_cast<std::uint64_t>(diff) < kGapLimit * interval)
      average = average == 0 ? diff : (diff + (kSmoothing - 1) * average) / kSmoothing;
  }
  last_arrival = t;
  return !(next_due && t + slack() < *next_due);
}

std::uint64_t Pacing::slack() const {
  if (average < 2 * kMinSlackNs) return kMinSlackNs;
  return std::min(average / 2, interval / 2);
}

void Pacing::taken(std::uint64_t t) {
  // Stepping from the due time keeps an early frame from shifting the rhythm: with interval 33 and
  // due 100, a write at 95 gives 133. A write at 140 is over an interval late, so the schedule
  // restarts at 173.
  next_due = (next_due && *next_due + interval > t) ? *next_due + interval : t + interval;
}

std::uint64_t slot_index(std::uint64_t next_slot, std::int64_t elapsed_ns, std::uint32_t fps) {
  if (next_slot == 0) return 0;
  auto e = static_cast<unsigned __int128>(std::max<std::int64_t>(elapsed_ns, 0));
  // At 30 fps, 50 ms is 1.5 slots and becomes 2; the 128-bit product cannot overflow.
  auto nearest = static_cast<std::uint64_t>((e * std::max<std::uint32_t>(fps, 1) + 500'000'000) / 1'000'000'000);
  return std::max(next_slot, nearest);
}

}  // namespace tvl::capture
