#pragma once
// The recorder handle: the one object through which the rest of the program records the game
// window. It starts the GPU path when the profile has video, falling back to the library path
// when that fails for any reason but a missing window, and stops whichever runs.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "capture/fallback.hpp"
#include "capture/path.hpp"
#include "capture/profile.hpp"
#include "capture/shared.hpp"

namespace tvl::platform {
class System;
}

namespace tvl::capture {

// The encoder text of the library path.
inline constexpr std::string_view kLibraryEncoder = kFallbackEncoder;
// The GPU path's segments are never shorter than this.
inline constexpr std::uint32_t kMinGpuSegmentSeconds = 10;

// The paths behind the handle.
struct CapturePaths {
  CapturePath* gpu = nullptr;
  CapturePath* library = nullptr;
};

enum class PathKind { Gpu, Library };

// Owned by one caller from a successful start until `stop_recorder`.
class Recorder {
 public:
  Recorder(PathKind kind, StartedCapture started);
  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) noexcept = default;

  PathKind kind() const { return kind_; }
  const std::string& encoder() const { return encoder_; }  // as it was at start
  const std::shared_ptr<RecorderShared>& shared() const { return shared_; }

 private:
  friend std::vector<Segment> stop_recorder(Recorder recorder);
  friend std::string encoder_name(const Recorder& recorder);
  PathKind kind_;
  std::string encoder_;
  std::shared_ptr<RecorderShared> shared_;
  std::unique_ptr<RunningCapture> capture_;
};

// Whether TVL_RECORDER asks for the library path: exactly "lib".
bool library_path_forced(const platform::System& system);

// The GPU path's configuration: the caller's folder, max(segment_s, 10) s segments, the profile's
// rate and bit rate.
RecordingConfig gpu_config(const RecordingConfig& config, const RecordingProfile& profile);

// Blocking until a path has started or failed. Logs "gpu capture path failed, using the library
// path" when it falls back.
std::expected<Recorder, CaptureStartError> start_recorder(const CapturePaths& paths, const platform::System& system,
                                                          const RecordingConfig& config,
                                                          const RecordingProfile& profile);
// Ends the recording and answers every closed segment by startMs. Blocking up to about `kFinishWait`; run
// it on the blocking pool.
std::vector<Segment> stop_recorder(Recorder recorder);
// The segments closed so far, in finish order; the recording keeps its list.
std::vector<Segment> closed_segments(const Recorder& recorder);
// The path's current encoder name; empty when it cannot be read.
std::string encoder_name(const Recorder& recorder);
RecorderStats recorder_stats(const Recorder& recorder);

}  // namespace tvl::capture
