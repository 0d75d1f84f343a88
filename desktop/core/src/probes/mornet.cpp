/*
 * Measures how smoothly the game window presents frames, with the fallback recorder running or
 * left out, and prints the result as one JSON line. The present callback feeds a shared meter from
 * the capture thread, while the main thread sleeps through a warm-up, clears the meter, starts the
 * recorder and waits out the set time. The meter is read and stopped before the recorder is, so
 * that stopping the recorder and cutting a clip cannot disturb the frame times. The report is then
 * built from plain copies that no other thread touches.
 */
#include "probes/mornet.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "capture/fallback.hpp"
#include "clips/timing.hpp"
#include "platform/window_presents.hpp"
#include "text/decimal.hpp"

namespace tvl::probes {

namespace {

using Clock = std::chrono::steady_clock;

// Applies when the seconds argument is given but does not parse. A missing argument takes the
// default in MornetArgs instead, so change the two together.
constexpr std::uint64_t kDefaultSeconds = 30;
constexpr const char* kGameWindow = "League of Legends (TM) Client";
constexpr auto kWarmUp = std::chrono::milliseconds(1500);
constexpr auto kLook = std::chrono::milliseconds(200);
constexpr std::uint64_t kSegmentMs = 20'000;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kBitrate = 8'000'000;

// Clamped at 0 because a system clock set before 1970 would otherwise turn into a huge unsigned
// value.
std::uint64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count()));
}

// A file that is missing or cannot be read counts as 0 bytes, so one lost segment does not end the
// report.
std::uint64_t file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Whole seconds and the nanosecond rest are converted apart and added: 2.5 s becomes 2 +
// 500,000,000 / 1e9.
double seconds_of(Clock::duration elapsed) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return static_cast<double>(whole.count()) +
         static_cast<double>(std::chrono::nanoseconds(elapsed - whole).count()) / 1e9;
}

// Waits, looking every 200 ms, until `seconds` whole seconds have passed since `from`.
void wait_seconds(Clock::time_point from, std::uint64_t seconds) {
  // The cast drops fractions, so 29.9 s still counts as 29 and a wait for 30 goes on. The wait may
  // overrun by about one look; the report divides by the time measured, not the time asked for.
  // Zero seconds returns at once.
  while (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - from).count()) <
         seconds)
    std::this_thread::sleep_for(kLook);
}

// What the meter counted since `measuring`, intervals sorted; the watch is stopped after.
void take_meter(MeterState& meter, Clock::time_point measuring, platform::PresentWatch& watch, MornetReport& report) {
  // Count and elapsed time are read first, so the copy and the stop below add nothing to
  // `seconds`.
  report.frames = meter.frames.load();
  report.seconds = seconds_of(Clock::now() - measuring);
  {
    // The watch is still running here, and its callback may be appending to the vector being
    // copied.
    std::lock_guard lock(meter.mutex);
    report.sorted_intervals = meter.intervals;
  }
  watch.stop();
  // percentile_ms picks by position and needs ascending order.
  std::sort(report.sorted_intervals.begin(), report.sorted_intervals.end());
}

// Stops the recorder: its frames, last error, segments and their bytes; the segments go to
// `segments` for the clip, and the wall time once it stopped to `end_wall`.
RecorderPart stop_recorder(capture::FallbackCapture recorder, std::vector<capture::Segment>& segments,
                           std::uint64_t& end_wall) {
  RecorderPart part;
  // Read before the recorder is moved away on stopping; `recorder.shared` cannot be relied on
  // afterwards.
  part.frames = recorder.shared->frames_taken.load();
  part.error = recorder.shared->last_error.get();
  segments = capture::stop_fallback_capture(std::move(recorder));
  end_wall = wall_ms();
  part.segments = segments.size();
  for (const auto& s : segments) part.bytes += file_bytes(s.path);
  return part;
}

// The 10 s around the middle of the recording from `start_wall` to `end_wall`, cut into
// probe-clip.mp4 of the out folder.
ClipPart cut_probe_clip(const std::vector<capture::Segment>& segments, const std::string& out,
                        std::uint64_t start_wall, std::uint64_t end_wall) {
  auto path = std::filesystem::path(out) / "probe-clip.mp4";
  auto cut_start = Clock::now();
  // With a start of 100,000 and an end of 130,000 the middle is 115,000, and the pieces asked for
  // overlap 110,000 to 120,000.
  auto mid = static_cast<std::int64_t>((start_wall + end_wall) / 2);
  auto pieces = clips::overlapping_pieces(segments, mid - static_cast<std::int64_t>(kMornetClipHalfMs),
                                          mid + static_cast<std::int64_t>(kMornetClipHalfMs));
  auto cut = media::cut_clip(pieces, path);
  ClipPart clip;
  if (!cut) {
    clip.error = cut.error();
    return clip;
  }
  clip.path = *cut;
  clip.bytes = file_bytes(*cut);
  clip.render_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut_start).count());
  return clip;
}

// The meter on the game window: each frame the window presents is counted.
std::expected<std::unique_ptr<platform::PresentWatch>, std::string> start_meter(
    const platform::Desktop& desktop, platform::WindowId window, std::shared_ptr<MeterState> meter) {
  // The callback holds its own share of the meter, so the state outlives any late frame.
  // `previous` lives inside the mutable callback and starts empty, hence the first frame has no
  // interval.
  return platform::watch_presents(desktop.display(), window,
                                  [meter, previous = std::optional<Clock::time_point>()]() mutable {
                                    on_meter_frame(*meter, previous, Clock::now());
                                  });
}

// The frames of the warm-up are not counted.
void skip_warm_up(MeterState& meter) {
  std::this_thread::sleep_for(kWarmUp);
  // Only the totals are cleared. The callback keeps its `previous`, so the next frame's interval
  // reaches back to the last warm-up frame.
  meter.frames.exchange(0);
  std::lock_guard lock(meter.mutex);
  meter.intervals.clear();
}

// The recorder on the game window; none with --off.
std::expected<std::optional<capture::FallbackCapture>, std::string> start_recorder(
    const MornetArgs& args, std::shared_ptr<platform::Desktop> desktop) {
  // An empty optional is a success meaning "no recorder wanted"; a failed start is the unexpected
  // value. The caller has to test both levels.
  if (args.off) return std::optional<capture::FallbackCapture>();
  auto started = capture::start_fallback_capture(std::move(desktop), kGameWindow,
                                                 capture::RecordingConfig{args.out, kSegmentMs, kFps, kBitrate});
  if (!started) return std::unexpected(started.error().text());
  return std::optional<capture::FallbackCapture>(std::move(*started));
}

// The recorder stopped and its part of the report; with --clip, the clip of a recording long
// enough for one.
void report_recording(capture::FallbackCapture recorder, const MornetArgs& args, std::uint64_t start_wall,
                      MornetReport& report) {
  std::vector<capture::Segment> segments;
  std::uint64_t end_wall = 0;
  report.recorder = stop_recorder(std::move(recorder), segments, end_wall);
  // The order is tested before subtracting, since a system clock set back during the run would
  // make the unsigned difference wrap. Exactly 12,000 ms gives no clip, 12,001 does.
  if (args.clip && end_wall > start_wall && end_wall - start_wall > kMornetClipAfterMs)
    report.clip = cut_probe_clip(segments, args.out, start_wall, end_wall);
}

}  // namespace

std::uint64_t parse_seconds(const std::string& text) { return text::unsigned_decimal64(text).value_or(kDefaultSeconds); }

MornetArgs parse_mornet_args(const std::vector<std::string>& argv) {
  MornetArgs a;
  if (argv.size() > 1) a.out = argv[1];
  if (argv.size() > 2) a.seconds = parse_seconds(argv[2]);
  // Flags are not taken out of the positions: `mornet --off 60` sets `off`, and also makes "--off"
  // the out folder and 60 the seconds.
  for (const auto& arg : argv) {
    if (arg == "--off") a.off = true;
    if (arg == "--clip") a.clip = true;
  }
  return a;
}

std::uint32_t interval_us(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The 32-bit limit is reached after about 71.6 minutes between two frames; longer gaps stay at
  // that limit instead of wrapping to a short one.
  return us >= static_cast<std::int64_t>(kMax) ? kMax : static_cast<std::uint32_t>(us);
}

// From an empty start, n frames give n - 1 intervals. `previous` needs no lock because one thread
// uses it, and `frames` is atomic, so the mutex is held just for the append.
void on_meter_frame(MeterState& state, std::optional<std::chrono::steady_clock::time_point>& previous,
                    std::chrono::steady_clock::time_point now) {
  if (previous) {
    std::lock_guard lock(state.mutex);
    state.intervals.push_back(interval_us(now - *previous));
  }
  previous = now;
  state.frames.fetch_add(1);
}

double percentile_ms(const std::vector<std::uint32_t>& sorted, double q) {
  // Nearest rank, without interpolation: for five values and q = 0.95, 0.95 * 4 = 3.8 rounds to
  // index 4, the largest. The size becomes a double before the subtraction, so an empty list gives
  // a negative number, raised to 0 and then caught by the size test.
  double i = std::round(q * (static_cast<double>(sorted.size()) - 1.0));
  if (i < 0) i = 0;
  auto index = static_cast<std::size_t>(i);
  if (index >= sorted.size()) return 0.0;
  return sorted[index] / 1000.0;
}

std::string report_json(const MornetReport& r) {
  nlohmann::json j = nlohmann::json::object();
  j["arm"] = r.off ? "off" : "on";
  j["frametimeMsP50"] = percentile_ms(r.sorted_intervals, 0.5);
  j["frametimeMsP95"] = percentile_ms(r.sorted_intervals, 0.95);
  j["frametimeMsP99"] = percentile_ms(r.sorted_intervals, 0.99);
  j["presentedFps"] = static_cast<double>(r.frames) / r.seconds;
  j["seconds"] = r.seconds;
  // With --off these keys are absent, not null. `recordedFps` divides by the meter's seconds, as
  // `presentedFps` does.
  if (r.recorder) {
    j["bytes"] = r.recorder->bytes;
    j["error"] = r.recorder->error ? nlohmann::json(*r.recorder->error) : nlohmann::json(nullptr);
    j["recordedFps"] = static_cast<double>(r.recorder->frames) / r.seconds;
    j["recordedFrames"] = r.recorder->frames;
    j["segments"] = r.recorder->segments;
  }
  if (r.clip) {
    auto& c = j["clip"] = nlohmann::json::object();
    if (r.clip->error) {
      c["error"] = *r.clip->error;
    } else {
      c["bytes"] = r.clip->bytes;
      c["path"] = r.clip->path;
      c["renderMs"] = r.clip->render_ms;
    }
  }
  return j.dump();
}

int run_mornet(const MornetArgs& args, std::shared_ptr<platform::Desktop> desktop, std::ostream& out,
               std::ostream& err) {
  auto window = desktop->find_window(kGameWindow);
  if (!window) {
    err << R"({"error":"game window not found"})" << "\n";
    return kMornetExitNoWindow;
  }
  auto meter = std::make_shared<MeterState>();
  auto watch = start_meter(*desktop, *window, meter);
  if (!watch) {
    err << "mornet: meter capture failed to start: " << watch.error() << "\n";
    return kMornetExitNoStart;
  }
  skip_warm_up(*meter);

  // Taken before the recorder starts, so the wall-clock range used to place the clip includes its
  // start-up.
  const std::uint64_t start_wall = wall_ms();
  auto recorder = start_recorder(args, desktop);
  if (!recorder) {
    err << "mornet: recorder failed to start: " << recorder.error() << "\n";
    return kMornetExitNoStart;
  }

  auto measuring = Clock::now();
  wait_seconds(measuring, args.seconds);
  MornetReport report;
  report.off = args.off;
  take_meter(*meter, measuring, **watch, report);
  // Tests the inner optional, as the failed start was already handled above; empty means --off,
  // and then --clip has no effect.
  if (*recorder) report_recording(std::move(**recorder), args, start_wall, report);
  out << report_json(report) << "\n";
  return 0;
}

}  // namespace tvl::probes
