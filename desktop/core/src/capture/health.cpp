#include "capture/health.hpp"

#include <cmath>
#include <limits>

namespace tvl::capture {

namespace {

// A capture counts as stalled after this long without a new frame, and as merely slow to start
// before it.
constexpr std::int64_t kStallLimitS = 15;
constexpr std::int64_t kStartGraceS = 3;
// How long an armed game may go without a live recorder before the status calls it an error.
constexpr std::int64_t kArmedGraceS = 45;

struct NameOf {
  std::string_view operator()(const rec::Off&) const { return "off"; }
  std::string_view operator()(const rec::Waiting&) const { return "waiting"; }
  std::string_view operator()(const rec::Armed&) const { return "armed"; }
  std::string_view operator()(const rec::Capturing&) const { return "capturing"; }
  std::string_view operator()(const rec::Error&) const { return "error"; }
};

struct TextOf {
  std::string operator()(const rec::Off&) const { return "off"; }
  std::string operator()(const rec::Waiting&) const { return "waiting for a game"; }
  std::string operator()(const rec::Armed&) const { return "armed"; }
  std::string operator()(const rec::Capturing& c) const { return "capturing at " + std::to_string(c.fps) + " fps"; }
  std::string operator()(const rec::Error& e) const { return "error: " + e.reason; }
};

// Rounded half away from zero, between 1 and the 32-bit maximum (NaN counts as 1).
std::uint32_t shown_fps(double fps) {
  double r = std::round(fps);
  if (!(r >= 1)) return 1;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

bool contains(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

}  // namespace

std::string_view recorder_state_name(const RecorderState& s) { return std::visit(NameOf{}, s); }

std::string status_text(const RecorderState& s) { return std::visit(TextOf{}, s); }

RecorderState capture_health(const HealthInput& in) {
  if (!in.video) return rec::Off{};
  if (!in.armed) return rec::Waiting{};
  if (in.alive) {
    if (in.stall_s < kStallLimitS && (in.stall_s < kStartGraceS || in.fps > 0)) return rec::Capturing{shown_fps(in.fps)};
    if (!in.error && in.stall_s < kStallLimitS) return rec::Armed{};
    if (!in.error) return rec::Error{in.fullscreen ? "fullscreen" : "noFrames"};
    return rec::Error{contains(in.error, "encoder") ? "encoder" : "noFrames"};
  }
  if (in.armed_s < kArmedGraceS) return rec::Armed{};
  if (!in.error) return rec::Error{"noWindow"};
  return rec::Error{contains(in.error, "not found") ? "noWindow" : "encoder"};
}

}  // namespace tvl::capture
