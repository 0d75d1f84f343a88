/*
 * Adapts the GPU and library captures to one path interface. Starting a path yields a running
 * capture that owns the session, the shared recorder state and an encoder label. Stopping it hands
 * the session over by value and returns the closed segments; dropping it unstopped only raises the
 * shared stop flag before the session is destroyed.
 */
#include "capture/capture_paths.hpp"

#include <optional>
#include <utility>

#include "capture/fallback.hpp"
#include "capture/gpu.hpp"

namespace tvl::capture {

namespace {

class RunningGpu final : public RunningCapture {
 public:
  explicit RunningGpu(GpuCapture capture) : capture_(std::move(capture)) {}
  ~RunningGpu() override {
    if (capture_) capture_->shared()->stop = true;
  }
  std::vector<Segment> stop() override {
    if (!capture_) return {};
    auto capture = std::move(*capture_);
    // A moved-from optional still holds a value, so it is emptied here; a second stop then returns
    // no segments and the destructor leaves the flag alone.
    capture_.reset();
    return stop_gpu_capture(std::move(capture));
  }
  // Empty once stopped. The qualified call is needed because this method's name hides the free
  // function.
  std::string encoder_name() const override { return capture_ ? capture::encoder_name(*capture_) : std::string{}; }

 private:
  std::optional<GpuCapture> capture_;
};

class GpuPath final : public CapturePath {
 public:
  explicit GpuPath(std::shared_ptr<platform::Desktop> desktop) : desktop_(std::move(desktop)) {}
  CaptureStart start(std::string_view window_title, const RecordingConfig& config,
                     const RecordingProfile& profile) override {
    auto started = start_gpu_capture(desktop_, std::string(window_title), config, profile);
    if (!started) return std::unexpected(started.error());
    // Copied first, because the braced list below is evaluated left to right and its first element
    // moves the capture away.
    auto shared = started->shared();
    return StartedCapture{std::make_unique<RunningGpu>(std::move(*started)), std::move(shared),
                          profile.encoder_label};
  }

 private:
  std::shared_ptr<platform::Desktop> desktop_;
};

class RunningLibrary final : public RunningCapture {
 public:
  explicit RunningLibrary(FallbackCapture capture) : capture_(std::move(capture)) {}
  ~RunningLibrary() override {
    if (capture_ && capture_->shared) capture_->shared->stop = true;
  }
  // Works once, like the GPU capture: later calls return an empty list.
  std::vector<Segment> stop() override {
    if (!capture_) return {};
    auto capture = std::move(*capture_);
    capture_.reset();
    return stop_fallback_capture(std::move(capture));
  }
  // A fixed text, so unlike the GPU capture's it stays the same after the stop.
  std::string encoder_name() const override { return std::string(kFallbackEncoder); }

 private:
  std::optional<FallbackCapture> capture_;
};

// Records at the window's size with the configuration's rate and bit rate; the profile is unused.
class LibraryPath final : public CapturePath {
 public:
  explicit LibraryPath(std::shared_ptr<platform::Desktop> desktop) : desktop_(std::move(desktop)) {}
  CaptureStart start(std::string_view window_title, const RecordingConfig& config,
                     const RecordingProfile&) override {
    auto started = start_fallback_capture(desktop_, std::string(window_title), config);
    if (!started) return std::unexpected(started.error());
    // Taken before the move, which would leave this pointer null.
    auto shared = started->shared;
    return StartedCapture{std::make_unique<RunningLibrary>(std::move(*started)), std::move(shared),
                          std::string(kFallbackEncoder)};
  }

 private:
  std::shared_ptr<platform::Desktop> desktop_;
};

}  // namespace

std::unique_ptr<CapturePath> make_gpu_path(std::shared_ptr<platform::Desktop> desktop) {
  return std::make_unique<GpuPath>(std::move(desktop));
}

std::unique_ptr<CapturePath> make_library_path(std::shared_ptr<platform::Desktop> desktop) {
  return std::make_unique<LibraryPath>(std::move(desktop));
}

}  // namespace tvl::capture
