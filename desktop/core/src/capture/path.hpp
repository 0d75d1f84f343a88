#pragma once
// The contract of a capture path (the GPU path, the fallback path, and test doubles): start
// capturing a window into seg-<n>.mp4 files of a folder, numbered on from the files already
// there, count into a new RecorderShared while it runs, and stop.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/profile.hpp"
#include "capture/shared.hpp"

namespace tvl::capture {

inline constexpr std::string_view kGameWindowTitle = "League of Legends (TM) Client";

// A capture that runs. Its worker threads append finished segments to `segments`, count into the
// shared counters and set `ended` when the window closes (the GPU path also when its display
// stops answering). Dropping it without `stop` sets the shared `stop` flag, so no thread records
// on for nobody.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  // Stops capturing, finishes the open segment, waits while `finishing` is above 0 (at most `kFinishWait`)
  // and answers a copy of `segments` sorted by startMs. Called once; blocking.
  virtual std::vector<Segment> stop() = 0;
  // The encoder in use now; empty when it cannot be read.
  virtual std::string encoder_name() const = 0;
};

struct StartedCapture {
  std::unique_ptr<RunningCapture> capture;
  std::shared_ptr<RecorderShared> shared;  // the new state this start made
  std::string encoder;                     // the encoder text at start
};

using CaptureStart = std::expected<StartedCapture, CaptureStartError>;

class CapturePath {
 public:
  virtual ~CapturePath() = default;
  // Blocks until the capture runs or failed: window not found when no top-level window has
  // exactly `window_title`, else failed with the reason. The GPU path records at the profile's
  // size and rate with the configuration's folder and segment length; the fallback path records
  // at the window's size with the configuration's rate and bit rate and ignores the profile.
  virtual CaptureStart start(std::string_view window_title, const RecordingConfig& config,
                             const RecordingProfile& profile) = 0;
};

}  // namespace tvl::capture
