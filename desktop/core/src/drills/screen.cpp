/*
 * Watches the game's ability boxes and reports casts from their colour. screen_watch_loop works
 * out the box positions once, then for each pass grabs one strip over all four boxes, averages
 * each box and gives the means to a CastDetector, whose baselines carry over from pass to pass.
 * The slots it returns go out on the channel with the time of sending.
 */
#include "drills/screen.hpp"

#include <algorithm>
#include <cmath>

namespace tvl::drills {

namespace {
constexpr float kHudHeight = 1440.0F;
constexpr std::array<float, 4> kBoxOffsets = {-186.0F, -119.0F, -60.0F, -2.0F};
constexpr float kBoxY = 1342.0F;
constexpr float kBoxHalf = 16.0F;
constexpr std::int32_t kMinHalf = 4;
constexpr float kCastJump = 25.0F;
constexpr float kRearm = 12.5F;
constexpr float kBaselineWeight = 0.02F;

std::int32_t round_away(float v) { return static_cast<std::int32_t>(std::round(v)); }
}  // namespace

HudGeometry hud_geometry(platform::ScreenSize size) {
  float s = static_cast<float>(size.height) / kHudHeight;
  HudGeometry g;
  // Offsets count from the middle of the screen and scale with its height. At 1920 by 1080 the
  // scale is 0.75, so the first box lies at 960 - 140 = 820, with -139.5 rounded away from zero.
  for (std::size_t i = 0; i < 4; ++i) g.x[i] = size.width / 2 + round_away(s * kBoxOffsets[i]);
  g.y = round_away(s * kBoxY);
  // The lower bound keeps enough pixels to average on a small screen.
  g.h = std::max(round_away(s * kBoxHalf), kMinHalf);
  return g;
}

std::array<float, 4> box_means(const HudGeometry& g, const std::vector<std::uint8_t>& strip, std::int32_t width) {
  std::array<float, 4> out{};
  const std::int32_t ox = g.x[0] - g.h;
  const std::int32_t oy = g.y - g.h;
  // Four bytes make a pixel. A width of zero or less gives no rows, so each pixel is skipped below
  // and the means are 0.
  const std::int64_t rows = width > 0 ? static_cast<std::int64_t>(strip.size()) / 4 / width : 0;
  for (std::size_t k = 0; k < 4; ++k) {
    double sum = 0;
    std::int64_t n = 0;
    for (std::int32_t y = g.y - g.h; y < g.y + g.h; ++y)
      for (std::int32_t x = g.x[k] - g.h; x < g.x[k] + g.h; ++x) {
        std::int64_t sx = x - ox, sy = y - oy;
        if (sx < 0 || sy < 0 || sx >= width || sy >= rows) continue;
        const auto* p = &strip[static_cast<std::size_t>((sy * width + sx) * 4)];
        sum += static_cast<double>(p[0]) - static_cast<double>(p[2]);
        ++n;
      }
    out[k] = n ? static_cast<float>(sum / static_cast<double>(n)) : 0.0F;
  }
  return out;
}

std::optional<std::array<float, 4>> grab_hud_boxes(platform::Screen& screen, const HudGeometry& g) {
  // From the left edge of the first box to the right edge of the last: at 1920 by 1080 this is 958
  // + 24 - 820 = 162 pixels.
  std::int32_t width = g.x[3] + 2 * g.h - g.x[0];
  auto strip = screen.grab(g.x[0] - g.h, g.y - g.h, width, 2 * g.h);
  if (!strip || strip->size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(2 * g.h) * 4)
    return std::nullopt;
  return box_means(g, *strip, width);
}

std::vector<Slot> CastDetector::detect_casts(const std::array<float, 4>& means) {
  std::vector<Slot> out;
  for (std::size_t k = 0; k < 4; ++k) {
    float m = means[k];
    // The first mean seen is its own baseline, so the first pass cannot report a cast.
    if (!baseline_[k]) baseline_[k] = m;
    float base = *baseline_[k];
    float d = m - base;
    float candidate = base;
    if (!active_[k]) {
      // One jump gives one cast: the slot stays active until the mean falls back near the
      // baseline, which holds still meanwhile unless the mean drops below it. With a baseline of
      // 10, a mean of 36 fires, and the slot is ready again below 22.5.
      if (d > kCastJump) {
        active_[k] = true;
        out.push_back(static_cast<Slot>(k));
      } else {
        candidate = kBaselineWeight * m + (1 - kBaselineWeight) * base;
      }
    } else if (d < kRearm) {
      active_[k] = false;
      candidate = kBaselineWeight * m + (1 - kBaselineWeight) * base;
    }
    // A darker mean is taken over at once, while a rise moves the baseline by only 2 percent per
    // pass, so slow changes of light do not count as casts.
    baseline_[k] = m < base ? m : candidate;
  }
  return out;
}

void screen_watch_loop(platform::Input& input, platform::Screen& screen, const SlotChannel::Sender& out,
                       const std::atomic<bool>& stop, const ThreadTiming& timing) {
  if (stop.load()) return;
  const auto geometry = hud_geometry(screen.size());
  CastDetector detector;
  while (!stop.load()) {
    // Another window in front would feed its own colours into the baselines.
    if (input.foreground_class() == kGameWindowClass)
      if (auto means = grab_hud_boxes(screen, geometry))
        for (auto slot : detector.detect_casts(*means)) out.send({EventSource::Screen, slot, timing.unix_ms()});
    timing.sleep(kScreenPeriod);
  }
}

}  // namespace tvl::drills
