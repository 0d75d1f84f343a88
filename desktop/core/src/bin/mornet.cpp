// mornet: what the fallback recorder costs the game. A frame meter counts the frames the game
// window presents (each redraw the display server reports), and the time between them, for a set
// time while the recorder records the same window (or, with --off, without it); one JSON report
// line on standard output.
//   mornet [out folder (probe-out)] [seconds (30)] [--off] [--clip]
// Exit status: 0 after the report, 2 without the game window, 101 when the meter or the recorder
// cannot start. With --clip, the 10 s around the middle of a recording longer than 12 s are cut
// into probe-clip.mp4 of the out folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/fallback.hpp"
#include "clips/timing.hpp"
#include "platform/desktop.hpp"
#include "platform/window_presents.hpp"
#include "platform/factories.hpp"
#include "probes/mornet.hpp"

namespace {

using namespace tvl;
using Clock = std::chrono::steady_clock;

constexpr const char* kGameWindow = "League of Legends (TM) Client";
constexpr auto kWarmUp = std::chrono::milliseconds(1500);
constexpr auto kLook = std::chrono::milliseconds(200);
constexpr std::uint64_t kSegmentMs = 20'000;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kBitrate = 8'000'000;
constexpr int kExitNoWindow = 2;
constexpr int kExitNoStart = 101;

}  // namespace

int main(int argc, char** argv) {
  auto args = probes::parse_mornet_args(std::vector<std::string>(argv, argv + argc));
  std::shared_ptr<platform::Desktop> desktop = platform::make_desktop();
  auto window = desktop->find_window(kGameWindow);
  if (!window) {
    std::cerr << R"({"error":"game window not found"})" << "\n";
    return kExitNoWindow;
  }

  auto meter = std::make_shared<probes::MeterState>();
  auto session = platform::watch_presents(desktop->display(), *window,
                                          [meter, previous = std::optional<Clock::time_point>()]() mutable {
                                            probes::on_meter_frame(*meter, previous, Clock::now());
                                          });
  if (!session) {
    std::cerr << "mornet: meter capture failed to start: " << session.error() << "\n";
    return kExitNoStart;
  }

  std::this_thread::sleep_for(kWarmUp);
  meter->frames.exchange(0);
  {
    std::lock_guard lock(meter->mutex);
    meter->intervals.clear();
  }

  std::optional<capture::FallbackCapture> recorder;
  auto wall_ms = [] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count()));
  };
  std::uint64_t start_wall = wall_ms();
  if (!args.off) {
    auto started = capture::start_fallback_capture(
        desktop, kGameWindow, capture::RecordingConfig{args.out, kSegmentMs, kFps, kBitrate});
    if (!started) {
      std::cerr << "mornet: recorder failed to start: " << started.error().text() << "\n";
      return kExitNoStart;
    }
    recorder = std::move(*started);
  }

  auto measuring = Clock::now();
  while (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - measuring).count()) <
         args.seconds)
    std::this_thread::sleep_for(kLook);
  auto frames = meter->frames.load();
  auto elapsed = Clock::now() - measuring;
  std::vector<std::uint32_t> intervals;
  {
    std::lock_guard lock(meter->mutex);
    intervals = meter->intervals;
  }
  (*session)->stop();
  std::sort(intervals.begin(), intervals.end());

  probes::MornetReport report;
  report.off = args.off;
  report.sorted_intervals = std::move(intervals);
  report.frames = frames;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  report.seconds = static_cast<double>(whole.count()) +
                   static_cast<double>(std::chrono::nanoseconds(elapsed - whole).count()) / 1e9;
  if (recorder) {
    probes::RecorderPart part;
    part.frames = recorder->shared->frames_taken.load();
    part.error = recorder->shared->last_error.get();
    auto segments = capture::stop_fallback_capture(std::move(*recorder));
    std::uint64_t end_wall = wall_ms();
    part.segments = segments.size();
    for (const auto& s : segments) {
      std::error_code ec;
      auto size = std::filesystem::file_size(s.path, ec);
      if (!ec) part.bytes += size;
    }
    report.recorder = std::move(part);
    if (args.clip && end_wall > start_wall && end_wall - start_wall > probes::kMornetClipAfterMs) {
      auto path = std::filesystem::path(args.out) / "probe-clip.mp4";
      auto cut_start = Clock::now();
      auto mid = static_cast<std::int64_t>((start_wall + end_wall) / 2);
      auto pieces = clips::overlapping_pieces(segments, mid - static_cast<std::int64_t>(probes::kMornetClipHalfMs),
                                              mid + static_cast<std::int64_t>(probes::kMornetClipHalfMs));
      auto cut = media::cut_clip(pieces, path);
      probes::ClipPart clip;
      if (cut) {
        std::error_code ec;
        auto size = std::filesystem::file_size(*cut, ec);
        clip.path = *cut;
        clip.bytes = ec ? 0 : size;
        clip.render_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut_start).count());
      } else {
        clip.error = cut.error();
      }
      report.clip = std::move(clip);
    }
  }
  std::cout << probes::report_json(report) << "\n";
  return 0;
}
