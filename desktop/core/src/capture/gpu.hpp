#pragma once
// The GPU capture path on its CPU stand-in: one window's frames read through X11 shared memory,
// paced onto a constant-rate timeline, converted to NV12 on a black letterbox canvas of the
// profile's size, and encoded on a thread of their own by one H.264 encoder into numbered MP4
// segment files that are opened ahead and finished on threads of their own.
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/profile.hpp"
#include "capture/shared.hpp"
#include "platform/desktop.hpp"

namespace tvl::capture {

struct GpuPipeline;
struct StopSignal;

// A running GPU-path capture. Dropping it without `stop_gpu_capture` stops its threads and
// abandons the open segment unfinished.
class GpuCapture {
 public:
  GpuCapture(GpuCapture&&) noexcept;
  GpuCapture& operator=(GpuCapture&&) noexcept;
  ~GpuCapture();

  const std::shared_ptr<RecorderShared>& shared() const { return shared_; }

 private:
  GpuCapture() = default;
  void end_threads();

  std::shared_ptr<GpuPipeline> pipeline_;
  std::shared_ptr<RecorderShared> shared_;
  std::shared_ptr<StopSignal> stop_;
  std::thread capture_thread_;  // reads, converts and hands over frames; ends on `stop_` or a closed window
  std::thread encoder_thread_;  // encodes and writes the handed-over frames; ends once the capture
                                // thread has and the frames it handed over are written
  std::thread pace_thread_;     // fills the timeline while no frames come; ends on `stop_`

  friend std::expected<GpuCapture, CaptureStartError> start_gpu_capture(std::shared_ptr<platform::Desktop>,
                                                                         const std::string&, const RecordingConfig&,
                                                                         const RecordingProfile&);
  friend std::vector<Segment> stop_gpu_capture(GpuCapture);
  friend std::string encoder_name(const GpuCapture&);
};

// Starts recording the window titled exactly `title` into `config.folder` in segments of
// `config.segment_ms`; size, frame rate and bit rate come from the profile.
std::expected<GpuCapture, CaptureStartError> start_gpu_capture(std::shared_ptr<platform::Desktop> desktop,
                                                               const std::string& title, const RecordingConfig& config,
                                                               const RecordingProfile& profile);

// Stops, finishes the open segment, waits for the finishes (at most 20 s) and answers the closed
// segments sorted by startMs.
std::vector<Segment> stop_gpu_capture(GpuCapture capture);

// The encoder in use; empty until the first segment begins.
std::string encoder_name(const GpuCapture& capture);

}  // namespace tvl::capture
