#pragma once
// The screen watcher of combo drills: the four ability boxes of the game's HUD, their mean
// colour, and a cast whenever a box's colour jumps above its baseline.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "drills/keys.hpp"
#include "platform/input.hpp"

namespace tvl::drills {

struct HudGeometry {
  std::array<std::int32_t, 4> x{};  // box centres of Q, W, E, R
  std::int32_t y = 0;
  std::int32_t h = 0;  // half the box size
  bool operator==(const HudGeometry&) const = default;
};

HudGeometry hud_geometry(platform::ScreenSize size);

// Mean of blue minus red per box, over a strip whose top-left corner is at (x0 - h, y - h).
std::array<float, 4> box_means(const HudGeometry& g, const std::vector<std::uint8_t>& strip, std::int32_t width);
std::optional<std::array<float, 4>> grab_hud_boxes(platform::Screen& screen, const HudGeometry& g);

class CastDetector {
 public:
  // The slots (Q to R) whose box just jumped.
  std::vector<Slot> detect_casts(const std::array<float, 4>& means);

 private:
  std::array<std::optional<float>, 4> baseline_{};
  std::array<bool, 4> active_{};
};

inline constexpr std::chrono::milliseconds kScreenPeriod{33};

// The screen watcher's loop: returns once `stop` is set.
void screen_watch_loop(platform::Input& input, platform::Screen& screen, const SlotChannel::Sender& out,
                       const std::atomic<bool>& stop, const ThreadTiming& timing);

}  // namespace tvl::drills
