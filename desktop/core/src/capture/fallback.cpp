#include "capture/fallback.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "capture/fallback_helper.hpp"
#include "files/private_folder.hpp"
#include "recordings/footage.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/thread.hpp"

namespace tvl::capture {

namespace {
constexpr auto kEarlySlack = std::chrono::milliseconds(2);
using Clock = std::chrono::steady_clock;
}  // namespace

// The frame handler the helper calls on its capture thread; shared behind `mutex` with the stop.
struct SegmentHandler {
  std::mutex mutex;
  std::shared_ptr<HelperVideoEncoder> encoder;  // the open segment's; none before the first frame
  bool first_seen = false;
  std::int64_t first_timestamp = 0;
  std::filesystem::path segment_path;
  std::int64_t segment_start = 0;
  std::int64_t segment_end = 0;
  std::uint32_t encoder_width = 0, encoder_height = 0;
  std::filesystem::path folder;
  std::uint64_t segment_ms = 0;
  std::uint32_t fps = 30, bitrate = 0;
  std::optional<Clock::time_point> next_due;
  std::shared_ptr<RecorderShared> shared;
  std::shared_ptr<StopSignal> hold;
  std::uint32_t segment_number = 0;
  runtime::WallLabels labels;  // segment times, mapped once at the start
  runtime::WorkerThreads finishers;
};

namespace {

// Hands the open segment, if any, to a finish thread, which owns the encoder and shares the
// recorder state.
void finish_open_segment(SegmentHandler& h) {
  if (!h.encoder) return;
  auto encoder = std::move(h.encoder);
  h.shared->finishing.fetch_add(1);
  h.finishers.start("tvl-lib-finish", [encoder, path = h.segment_path, shared = h.shared] {
    if (auto done = encoder->finish()) {
      log::info(log::kRecorderTarget, segment_closed_line(path, done->start_ms, done->end_ms, 0, 0, 0));
      add_closed_segment(*shared, Segment{path.string(), done->start_ms, done->end_ms});
    } else {
      set_last_error(*shared, "encoder finish: " + done.error());
    }
    shared->finishing.fetch_sub(1);
  });
}

}  // namespace

namespace {

// The frame counted, and whether it is taken: the intake not paused, the pacing not ahead of it,
// the window large enough.
bool frame_admitted(SegmentHandler& h, const HelperFrame& f, Clock::time_point now) {
  auto& shared = *h.shared;
  shared.frames_arrived.fetch_add(1);
  shared.capture_size.store(std::uint64_t{f.width} << 32 | f.height);
  if (shared.paused.load()) return false;
  if (h.next_due && now + kEarlySlack < *h.next_due) {
    shared.frames_early.fetch_add(1);
    return false;
  }
  return f.width >= kMinContent && f.height >= kMinContent;
}

// The open segment's encoder, or a new segment's once the open one is due to close or the
// window's size changed.
std::expected<void, std::string> segment_for(SegmentHandler& h, std::uint32_t even_w, std::uint32_t even_h,
                                             std::int64_t now_ms) {
  bool keep = h.encoder && now_ms - h.segment_start < static_cast<std::int64_t>(h.segment_ms) &&
              even_w == h.encoder_width && even_h == h.encoder_height;
  if (keep) return {};
  finish_open_segment(h);
  ++h.segment_number;
  h.segment_path = h.folder / fmt::format("seg-{}.mp4", h.segment_number);
  auto enc = HelperVideoEncoder::create(h.segment_path, Size{even_w, even_h}, h.fps, h.bitrate, h.hold);
  if (!enc) {
    // Kept, so that the health reads an encoder failure rather than a missing window.
    set_last_error(*h.shared, "encoder: " + enc.error());
    return std::unexpected(enc.error());
  }
  h.encoder = std::move(*enc);
  h.segment_start = h.segment_end = now_ms;
  h.encoder_width = even_w;
  h.encoder_height = even_h;
  h.first_seen = false;
  return {};
}

// The next frame is due an interval after this one's slot, or after now when the pacing fell behind.
void pace_after(SegmentHandler& h, Clock::time_point now) {
  auto interval = std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(h.fps, 1));
  if (!h.next_due || !(*h.next_due + interval > now))
    h.next_due = now + interval;
  else
    h.next_due = *h.next_due + interval;
}

}  // namespace

std::expected<void, std::string> handle_frame(SegmentHandler& h, const HelperFrame& f) {
  auto& shared = *h.shared;
  auto now = Clock::now();
  if (!frame_admitted(h, f, now)) return {};
  auto now_ms = h.labels.label(now);
  if (auto ready = segment_for(h, f.width & ~1u, f.height & ~1u, now_ms); !ready) return ready;
  if (!h.first_seen) {
    h.first_seen = true;
    h.first_timestamp = f.timestamp;
  }
  auto handed = h.encoder->write(f, f.timestamp - h.first_timestamp, {h.segment_start, now_ms});
  if (!handed) {
    set_last_error(shared, "encoder: " + handed.error());
    return std::unexpected(handed.error());
  }
  if (auto err = h.encoder->ended_error(); err) {
    set_last_error(shared, "encoder: " + *err);
    return std::unexpected(*err);
  }
  // The encoder is a whole pool behind: the frame is lost, not taken, and the pacing waits on.
  if (*handed == HelperVideoEncoder::Handed::Dropped) {
    shared.frames_dropped.fetch_add(1);
    return {};
  }
  h.segment_end = now_ms;
  pace_after(h, now);
  shared.frames_taken.fetch_add(1);
  return {};
}

std::shared_ptr<SegmentHandler> make_segment_handler(const RecordingConfig& config,
                                                     std::shared_ptr<RecorderShared> shared,
                                                     std::shared_ptr<StopSignal> hold) {
  auto handler = std::make_shared<SegmentHandler>();
  handler->folder = config.folder;
  handler->segment_ms = config.segment_ms;
  handler->fps = config.fps;
  handler->bitrate = config.bitrate;
  handler->shared = std::move(shared);
  handler->hold = std::move(hold);
  handler->segment_number = recordings::next_segment_index(config.folder);
  handler->labels = capture_labels(config);
  return handler;
}

FallbackCapture::FallbackCapture() = default;
FallbackCapture::FallbackCapture(FallbackCapture&&) noexcept = default;
FallbackCapture& FallbackCapture::operator=(FallbackCapture&&) noexcept = default;
FallbackCapture::~FallbackCapture() = default;

std::expected<FallbackCapture, CaptureStartError> start_fallback_capture(std::shared_ptr<platform::Desktop> desktop,
                                                                         const std::string& title,
                                                                         const RecordingConfig& config) {
  auto window = desktop->find_window(title);
  if (!window) return std::unexpected(CaptureStartError::window_not_found());
  auto shared = std::make_shared<RecorderShared>();
  if (auto ec = files::make_private_folders(config.folder))
    return std::unexpected(CaptureStartError::failed(ec.message()));
  auto handler = make_segment_handler(config, shared);

  SessionSettings settings;
  settings.desktop = desktop;
  settings.window = *window;
  settings.min_update_interval = std::chrono::microseconds(500'000 / std::max<std::uint32_t>(config.fps, 1));
  settings.on_frame = [handler](const HelperFrame& f) {
    std::lock_guard lock(handler->mutex);
    return handle_frame(*handler, f);
  };
  // The window closed: the open segment is finished now; the session then ends by itself.
  settings.on_closed = [handler] {
    std::lock_guard lock(handler->mutex);
    finish_open_segment(*handler);
    handler->shared->ended.store(true);
  };
  auto session = CaptureSession::start(std::move(settings));
  if (!session) return std::unexpected(CaptureStartError::failed(session.error()));
  FallbackCapture capture;
  capture.session = std::move(*session);
  capture.handler = handler;
  capture.shared = shared;
  return capture;
}

std::vector<Segment> stop_fallback_capture(FallbackCapture capture) {
  if (capture.session) capture.session->stop();
  {
    std::lock_guard lock(capture.handler->mutex);
    finish_open_segment(*capture.handler);
  }
  auto segments = wait_and_sorted_segments(*capture.shared);
  capture.handler->finishers.join_finished();
  return segments;
}

}  // namespace tvl::capture
