/*
 * Starts a recording on the GPU path when allowed, else on the library path, and wraps whichever
 * runs in one Recorder. The other functions read that Recorder while it runs, through its shared
 * state or its capture, and stop_recorder consumes it to give the final segments. A Recorder
 * without a capture or shared state gives empty results instead of failing.
 */
#include "capture/recorder.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/system.hpp"

namespace tvl::capture {

namespace {


}  // namespace

Recorder::Recorder(PathKind kind, StartedCapture started)
    : kind_(kind),
      encoder_(std::move(started.encoder)),
      shared_(std::move(started.shared)),
      capture_(std::move(started.capture)) {}

bool library_path_forced(const platform::System& system) { return system.env("TVL_RECORDER") == "lib"; }

RecordingConfig gpu_config(const RecordingConfig& config, const RecordingProfile& profile) {
  RecordingConfig gpu = config;
  // The profile overrides the configured rate, bit rate and segment length here, with a lower
  // bound on the length; the caller's configuration stays unchanged for the library path.
  gpu.segment_ms = std::uint64_t{std::max(profile.segment_s, kMinGpuSegmentSeconds)} * 1000;
  gpu.fps = profile.fps;
  gpu.bitrate = profile.bitrate;
  return gpu;
}

std::expected<Recorder, CaptureStartError> start_recorder(const CapturePaths& paths, const platform::System& system,
                                                          const RecordingConfig& config,
                                                          const RecordingProfile& profile) {
  if (profile.video && !library_path_forced(system) && paths.gpu) {
    auto started = paths.gpu->start(kGameWindowTitle, gpu_config(config, profile), profile);
    if (started) {
      // The name the path reports once running; its start text until then.
      if (auto name = started->capture->encoder_name(); !name.empty()) started->encoder = std::move(name);
      return Recorder(PathKind::Gpu, std::move(*started));
    }
    // A missing window ends the attempt, since the library path would search for the same title.
    // Other GPU failures fall through to it.
    if (started.error().kind == CaptureStartError::Kind::WindowNotFound) return std::unexpected(started.error());
    log::warn(log::kRecorderTarget, "gpu capture path failed, using the library path", {{"error", started.error().text()}});
  }
  if (!paths.library) return std::unexpected(CaptureStartError::failed("no library path"));
  auto started = paths.library->start(kGameWindowTitle, config, profile);
  if (!started) return std::unexpected(started.error());
  started->encoder = std::string(kLibraryEncoder);
  return Recorder(PathKind::Library, std::move(*started));
}

// Takes the Recorder by value, so callers move it in and cannot stop the same capture twice.
std::vector<Segment> stop_recorder(Recorder recorder) {
  if (!recorder.capture_) return {};
  auto segments = recorder.capture_->stop();
  recorder.capture_.reset();
  // Callers can rely on start order whatever the path returned; segments with equal starts keep
  // their given order.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.start_ms < b.start_ms; });
  return segments;
}

// Can be called during recording; the segment still being written is not in the list until it is
// finished.
std::vector<Segment> closed_segments(const Recorder& recorder) {
  if (!recorder.shared()) return {};
  return recorder.shared()->segments.get();
}

std::string encoder_name(const Recorder& recorder) {
  return recorder.capture_ ? recorder.capture_->encoder_name() : std::string{};
}

RecorderStats recorder_stats(const Recorder& recorder) {
  return recorder.shared() ? recorder_stats(*recorder.shared()) : RecorderStats{};
}

}  // namespace tvl::capture
