#pragma once
// The GPU capture path on its CPU stand-in: one window's frames read through X11 shared memory,
// paced onto a constant-rate timeline, converted to NV12 on a black letterbox canvas of the
// profile's size, and encoded on a thread of their own by one H.264 encoder into numbered MP4
// segment files that are opened ahead and finished on threads of their own. A window that closes,
// or a display that stops answering, ends the capture: what it wrote is finished at once.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "capture/profile.hpp"
#include "capture/shared.hpp"
#include "platform/desktop.hpp"
#include "runtime/thread.hpp"

namespace tvl::platform {
class WindowFrames;
}

namespace tvl::capture {

struct GpuPipeline;
struct StopSignal;

// A running GPU-path capture. Dropping it without `stop_gpu_capture` stops its threads, which
// finish the open segment on a thread of its own.
class GpuCapture {
 public:
  GpuCapture(GpuCapture&&) noexcept;
  GpuCapture& operator=(GpuCapture&&) noexcept;
  ~GpuCapture();

  const std::shared_ptr<RecorderShared>& shared() const { return shared_; }

 private:
  GpuCapture() = default;
  // The capture and encode threads started over the pipeline and the window's reader.
  void start_threads(std::shared_ptr<GpuPipeline> pipeline, std::shared_ptr<RecorderShared> shared,
                     std::shared_ptr<platform::WindowFrames> reader);
  void end_threads();

  std::shared_ptr<GpuPipeline> pipeline_;
  std::shared_ptr<RecorderShared> shared_;
  std::shared_ptr<StopSignal> stop_;
  // Reads, converts and hands over frames; ends on `stop_`, a closed window or a display that
  // stopped answering. Awaited a few seconds at the stop, then left to end by itself.
  runtime::BoundedThread capture_thread_;
  // Encodes and writes the handed-over frames, and fills the timeline while none come; ends once
  // the capture thread has and the frames it handed over are written, closing the open segment.
  runtime::BoundedThread encoder_thread_;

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

// Stops (waiting a few seconds at most for each thread), finishes the open segment, waits for the
// finishes (at most `kFinishWait`) and answers the closed segments sorted by startMs.
std::vector<Segment> stop_gpu_capture(GpuCapture capture);

// The encoder in use; empty until the first segment begins. Never waits on the capture.
std::string encoder_name(const GpuCapture& capture);

}  // namespace tvl::capture
