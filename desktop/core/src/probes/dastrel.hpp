#pragma once
// The GPU capture probe: prints the hardware survey and the recording profile, records a window
// for a while through the GPU path with a progress line every 5 s, then prints the encoder, the
// totals and every segment file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture/hw.hpp"
#include "capture/path.hpp"
#include "capture/profile.hpp"

namespace tvl::probes {

struct DastrelArgs {
  std::string title;  // compared exactly; empty when missing
  std::uint64_t seconds = 20;
  std::string out = ".";
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> adapter;  // the number after the first "--adapter"
  bool clip = false;
};

// `argv[0]` is the program's name. Five positional arguments, read whatever they are, and the
// flags "--adapter <n>" and "--clip" anywhere.
DastrelArgs parse_dastrel_args(const std::vector<std::string>& argv);

// "gpu #0 Nvidia NVIDIA GeForce RTX 3060 12288 MB encoder=true" lines and the "cpu threads" line.
void print_survey(std::ostream& out, const capture::HardwareSurvey& survey);
// The automatic profile with the command line's height, rate and adapter, its bit rate recomputed.
capture::RecordingProfile dastrel_profile(const capture::HardwareSurvey& survey, const DastrelArgs& args);
// "None", or Some("...") with quotes, backslashes and control characters escaped.
std::string debug_error(const std::optional<std::string>& error);
// A number as the probe prints it: one decimal, "NaN" and "inf" for the values that have no digits.
std::string one_decimal(double v);

// What the probe reads of time; the program passes the real clocks, tests a virtual one.
struct ProbeTime {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::seconds)> sleep;
};

inline constexpr auto kProgressEvery = std::chrono::seconds(5);
// The recorder settings of the probe: 10 s segments at 30 fps and 8 Mbit/s.
inline constexpr std::uint64_t kDastrelSegmentMs = 10'000;
inline constexpr std::uint32_t kDastrelFps = 30;
inline constexpr std::uint32_t kDastrelBitrate = 8'000'000;
// The clip of "--clip" leaves out this much at both ends of the recording.
inline constexpr std::int64_t kDastrelClipMarginMs = 3000;

// The whole run; answers the exit status (0, or 1 when the recorder did not start).
int run_dastrel(const DastrelArgs& args, capture::Hardware& hardware, capture::CapturePath& gpu, std::ostream& out,
                const ProbeTime& time);

}  // namespace tvl::probes
