#pragma once
// The fallback capture path: the helper captures the window and encodes; this adds pacing at the
// configured frame rate, segment files of a fixed length numbered on from the folder's, a finish
// thread per closed segment, and the shared counters and segment list.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/shared.hpp"
#include "platform/desktop.hpp"

namespace tvl::capture {

// The encoder text of this path.
inline constexpr std::string_view kFallbackEncoder = "Media Foundation (game resolution)";

struct SegmentHandler;
struct HelperFrame;
struct StopSignal;
class CaptureSession;

// The frame handler of a recording into `config.folder`, counting into `shared`; the start below
// gives it to the helper's capture thread, which calls `handle_frame` under its lock. Its
// encoders take no frame until `hold` is set, when one is given (tests of an encoder behind).
std::shared_ptr<SegmentHandler> make_segment_handler(const RecordingConfig& config,
                                                     std::shared_ptr<RecorderShared> shared,
                                                     std::shared_ptr<StopSignal> hold = nullptr);
// One frame the helper delivers: counted, paced, handed to the open segment's encoder (a new
// segment when due). An error ends the capture.
std::expected<void, std::string> handle_frame(SegmentHandler& handler, const HelperFrame& frame);

// The running capture: the helper's session (its thread and halt flag) and the shared handler.
struct FallbackCapture {
  std::unique_ptr<CaptureSession> session;
  std::shared_ptr<SegmentHandler> handler;
  std::shared_ptr<RecorderShared> shared;

  FallbackCapture();
  FallbackCapture(FallbackCapture&&) noexcept;
  FallbackCapture& operator=(FallbackCapture&&) noexcept;
  ~FallbackCapture();
};

// Starts capturing the window titled exactly `title` into `config.folder` with the configuration's
// segment length, frame rate and bit rate, at the window's even size.
std::expected<FallbackCapture, CaptureStartError> start_fallback_capture(std::shared_ptr<platform::Desktop> desktop,
                                                                         const std::string& title,
                                                                         const RecordingConfig& config);

// Halts, posts the quit message, joins, finishes the open segment, waits for the finishes (at most
// `kFinishWait`) and answers the closed segments sorted by startMs.
std::vector<Segment> stop_fallback_capture(FallbackCapture capture);

}  // namespace tvl::capture
