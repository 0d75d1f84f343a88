#pragma once
// The recorder cost probe: a frame meter counts the frames the game window presents (each redraw
// the display server reports), and the time between them, for a set time while the fallback
// recorder records the same window (or, with --off, without it); one JSON report line. Here are
// its command line, the meter's shared state and per-frame step, the frame-time percentiles, the
// report and the whole run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace tvl::probes {

struct MornetArgs {
  std::string out = "probe-out";
  std::uint64_t seconds = 30;
  bool off = false;
  bool clip = false;
};

// argv[0] included: "--off" and "--clip" count at any position, the first two arguments after the
// program name are the out folder and the seconds whatever they are.
MornetArgs parse_mornet_args(const std::vector<std::string>& argv);

// Decimal digits with one optional leading '+'; anything else, or too large, gives 30.
std::uint64_t parse_seconds(const std::string& text);

// What the meter's capture thread shares with the main thread.
struct MeterState {
  std::atomic<std::uint64_t> frames{0};
  std::mutex mutex;  // guards intervals
  std::vector<std::uint32_t> intervals;  // microseconds between delivered frames
};

// Once per delivered frame, on the capture thread; `previous` is the capture thread's own.
void on_meter_frame(MeterState& state, std::optional<std::chrono::steady_clock::time_point>& previous,
                    std::chrono::steady_clock::time_point now);

// Microseconds of a duration, saturated to 32 bits; zero for a negative one.
std::uint32_t interval_us(std::chrono::steady_clock::duration d);

// The q-th percentile of ascending `sorted` microseconds, in milliseconds; 0.0 when empty.
double percentile_ms(const std::vector<std::uint32_t>& sorted, double q);

struct RecorderPart {
  std::uint64_t bytes = 0;
  std::optional<std::string> error;
  std::uint64_t frames = 0;
  std::uint64_t segments = 0;
};

// The clip of "--clip": the written path, its size and the cut's time, or the failure's text.
struct ClipPart {
  std::optional<std::string> error;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t render_ms = 0;
};

// The clip is cut only from a recording longer than this, from the 10 s around its middle.
inline constexpr std::uint64_t kMornetClipAfterMs = 12'000;
inline constexpr std::uint64_t kMornetClipHalfMs = 5'000;

struct MornetReport {
  bool off = false;
  std::vector<std::uint32_t> sorted_intervals;
  std::uint64_t frames = 0;
  double seconds = 0;
  std::optional<RecorderPart> recorder;
  std::optional<ClipPart> clip;
};

// The compact JSON line, keys in byte order, floats in shortest form and null when not finite.
std::string report_json(const MornetReport& r);

inline constexpr int kMornetExitNoWindow = 2;
inline constexpr int kMornetExitNoStart = 101;

// The whole run on `desktop`: the report line on `out`, or the failure on `err`. Answers the exit
// status: 0 after the report, 2 without the game window, 101 when the meter or the recorder cannot
// start.
int run_mornet(const MornetArgs& args, std::shared_ptr<platform::Desktop> desktop, std::ostream& out,
               std::ostream& err);

}  // namespace tvl::probes
