#include "capture/gpu.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "capture/gpu_pipeline.hpp"
#include "capture/stop_signal.hpp"
#include "files/private_folder.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/h264.hpp"
#include "platform/threads.hpp"
#include "platform/window_frames.hpp"
#include "recordings/footage.hpp"

namespace tvl::capture {

using media::EncoderSettings;
using media::H264Encoder;
using media::PacketPtr;
using media::av_error_text;

namespace {

// While no frame comes, the encode thread looks at the timeline this often.
constexpr auto kPaceRound = std::chrono::milliseconds(200);
constexpr std::int64_t kHoleMs = 501;            // a gap this long between written frames is a hole
constexpr std::int64_t kOpenAheadMs = 3'000;     // the next writer starts opening this early
constexpr auto kAbandonWait = std::chrono::seconds(3);
constexpr std::uint64_t kUpdatesPerInterval = 4;  // frames read at most this often per interval
// The turn the capture's threads ask the scheduler for (the encoder's workers included): each
// frame passes several wake-ups, and on a busy machine each would otherwise wait out another
// thread's longer turn.
constexpr auto kCaptureTurn = std::chrono::milliseconds(1);
// Failed reads in a row after which the recording's last error says why no frames come: about a
// quarter second of reads.
constexpr std::uint32_t kFailedGrabsBeforeError = 30;
// How long a stop waits for each of the capture's threads to end; one caught past it in a display
// or a disk that stopped answering is left to end by itself (it shares only what it owns).
constexpr auto kThreadStopLimit = std::chrono::seconds(5);

using Clock = GpuClock;

// Adds the calling thread's processor time since `since` to `total`; answers the time now.
std::chrono::nanoseconds tally(std::atomic<std::uint64_t>& total, std::chrono::nanoseconds since) {
  auto now = platform::thread_cpu_time();
  total.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>((now - since).count(), 0)));
  return now;
}

// Late: the frame's slot was already filled with repeats while it waited for the encoder.
enum class Written { Yes, NoWriter, Late };

std::int64_t label_ms(const GpuPipeline& p, Clock::time_point t) { return p.labels.label(t); }

void record_hole(GpuPipeline& p, std::int64_t start_ms, std::int64_t end_ms) {
  auto f = std::exchange(p.flags, HoleFlags{});
  log::warn(log::kGpuTarget, "recording hole",
            {{"start_ms", start_ms},
             {"end_ms", end_ms},
             {"dur_ms", end_ms - start_ms},
             {"minimized", p.seen_minimized.exchange(false)},
             {"background", p.seen_background.exchange(false)},
             {"opening", f.opening},
             {"finishing", f.finishing}});
  p.shared->holes_ms.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(end_ms - start_ms, 0)));
  add_hole(*p.shared, Hole{start_ms, end_ms});
}

// Encodes `frame` into slot `index` of the open segment and writes what comes out. Packets of an
// earlier segment that a delaying encoder gives late have no file left and are dropped.
std::expected<void, std::string> write_slot(GpuPipeline& p, OpenSegment& s, AVFrame& frame, std::uint64_t index) {
  auto pts = s.pts_base + static_cast<std::int64_t>(index);
  std::vector<PacketPtr> packets;
  auto began = platform::thread_cpu_time();
  auto sent = p.encoder->encode(frame, pts, index == 0, packets);
  auto encoded = tally(p.shared->encode_cpu_ns, began);
  p.next_pts = std::max(p.next_pts, pts + 1);
  if (!sent) return sent;
  for (auto& pkt : packets) {
    if (pkt->pts < s.pts_base) continue;
    pkt->pts -= s.pts_base;
    pkt->dts -= s.pts_base;
    if (auto w = s.file->write(*pkt, 1); !w) return w;
  }
  tally(p.shared->write_cpu_ns, encoded);
  return {};
}

// Copies of the previous frame into slots [first, end); a slot without a free pool frame stays
// empty. Answers how many were written.
std::expected<std::uint64_t, std::string> repeat_previous(GpuPipeline& p, OpenSegment& s, std::uint64_t first,
                                                          std::uint64_t end) {
  std::uint64_t written = 0;
  for (auto slot = first; slot < end; ++slot) {
    auto copy = p.pool->take();
    if (!copy) continue;
    auto began = platform::thread_cpu_time();
    int rc = av_frame_copy(copy.get(), s.previous.get());
    tally(p.shared->convert_cpu_ns, began);
    if (rc < 0) return std::unexpected(av_error_text(rc));
    if (auto w = write_slot(p, s, *copy, slot); !w) return std::unexpected(w.error());
    ++written;
  }
  return written;
}

// The segment a frame at `now_ms` goes into: the open one, or the next once the open one is a
// segment length old and its writer has come; the next writer is opened ahead as that nears.
// False while no segment is open and no writer has come.
bool segment_ready(GpuPipeline& p, std::int64_t now_ms, Clock::time_point instant) {
  if (!p.open) {
    auto w = take_opened_writer(p);
    if (!w) {
      if (may_open_writer(p)) open_writer_ahead(p);
      p.shared->frames_no_writer.fetch_add(1);
      return false;
    }
    begin_segment(p, std::move(*w), now_ms, instant);
  }
  auto age = now_ms - p.open->start_ms;
  if (age >= static_cast<std::int64_t>(p.segment_ms)) {
    if (auto w = take_opened_writer(p)) {
      close_segment(p);
      begin_segment(p, std::move(*w), now_ms, instant);
    } else if (may_open_writer(p)) {
      open_writer_ahead(p);
    }
  } else if (age >= static_cast<std::int64_t>(p.segment_ms) - kOpenAheadMs && may_open_writer(p)) {
    open_writer_ahead(p);
  }
  return true;
}

std::expected<Written, std::string> write_frame(GpuPipeline& p, const QueuedFrame& f) {
  const auto& [frame, now_ms, instant, after_let_go] = f;
  if (!segment_ready(p, now_ms, instant)) return Written::NoWriter;
  auto& s = *p.open;
  const auto elapsed_ns = std::chrono::nanoseconds(instant - s.slot_origin).count();
  // A frame more than a slot behind the timeline would be written after the repeats that stood in
  // for it, stretching the segment past its wall time.
  if (s.next_slot > 0 && slot_index(1, elapsed_ns, s.fps) + 1 < s.next_slot) return Written::Late;
  auto index = slot_index(s.next_slot, elapsed_ns, s.fps);
  if (s.next_slot == 0) {
    s.start_ms = now_ms;
    s.slot_origin = instant;
  }
  auto first = s.next_slot;
  s.next_slot = index + 1;
  s.frames += 1;
  // The slots before the frame: repeats of the previous one, or left empty (the previous frame
  // shows on) when the frames read for them were let go because the encoder ran late: a repeat
  // would cost it as much as the frame it could not take.
  std::uint64_t before = 0;
  if (s.previous && after_let_go) {
    before = index - first;
  } else if (s.previous) {
    auto r = repeat_previous(p, s, first, index);
    if (!r) return std::unexpected(r.error());
    before = *r;
  }
  if (auto w = write_slot(p, s, *frame, index); !w) return std::unexpected(w.error());
  p.shared->slots.fetch_add(1 + before);
  s.previous = frame;
  s.end_ms = std::max(s.end_ms, now_ms);
  s.file->label({s.start_ms, s.end_ms});
  return Written::Yes;
}

// One frame on the capture thread: pacing admission, crop, NV12 conversion, hand-over to the
// encoder thread. Nothing here waits on the encoder: a frame it has not taken yet gives way to
// the newer one.
bool frame_step(GpuPipeline& p, const platform::BgraView& view) {
  auto& shared = *p.shared;
  if (shared.paused.load()) return false;
  auto instant = std::max(Clock::now(), p.origin);
  // The frame's label is its instant's: a conversion the scheduler stalls must not move the
  // segment's start or end away from the slots its frames fill.
  auto now_ms = label_ms(p, instant);
  auto t = static_cast<std::uint64_t>(std::chrono::nanoseconds(instant - p.origin).count());
  if (!p.pacing.admit(t)) {
    shared.frames_early.fetch_add(1);
    return false;
  }
  if (view.width < kMinContent || view.height < kMinContent) return false;
  Size crop{view.width & ~1u, view.height & ~1u};
  if (!p.converter || p.converter->content() != crop) p.converter = std::make_unique<Nv12Converter>(crop, p.out);
  auto sample = p.pool->take();
  if (!sample) {
    shared.frames_dropped.fetch_add(1);
    p.let_go = true;
    return false;
  }
  auto began = platform::thread_cpu_time();
  p.converter->convert(view.pixels, view.stride, *sample);
  tally(shared.convert_cpu_ns, began);
  auto pushed = p.queue.push(QueuedFrame{std::move(sample), now_ms, instant, std::exchange(p.let_go, false)});
  if (pushed == FrameQueue::Pushed::Closed) return false;
  if (pushed == FrameQueue::Pushed::OverOldest) shared.frames_dropped.fetch_add(1);
  p.pacing.taken(t);
  if (p.pacing.next_due) p.due_hint.store(*p.pacing.next_due - std::min(*p.pacing.next_due, p.pacing.slack()));
  return true;
}

bool on_frame_arrived(GpuPipeline& p, RecorderShared& shared, const platform::BgraView& view) {
  shared.frames_arrived.fetch_add(1);
  shared.capture_size.store(std::uint64_t{view.width} << 32 | view.height);
  return frame_step(p, view);
}

// One handed-over frame on the encode thread: onto the segment's timeline, encoded, written.
std::expected<void, std::string> write_queued(GpuPipeline& p, const QueuedFrame& f) {
  auto written = write_frame(p, f);
  if (!written) return std::unexpected(written.error());
  if (*written == Written::NoWriter) return {};
  if (*written == Written::Late) {
    p.shared->frames_dropped.fetch_add(1);
    return {};
  }
  p.shared->frames_taken.fetch_add(1);
  if (p.last_written && f.now_ms - *p.last_written >= kHoleMs) record_hole(p, *p.last_written, f.now_ms);
  p.last_written = f.now_ms;
  return {};
}

// The pacing, on the encode thread while no frame waits: after over 500 ms without a frame
// written, the open segment's timeline is filled with copies of the last frame up to the present
// slot, and the hole's conditions are noted.
void pace_step(GpuPipeline& p) {
  auto& shared = *p.shared;
  auto now_ms = label_ms(p, Clock::now());
  if (shared.paused.load()) return;
  if (!p.last_written || now_ms - *p.last_written < kHoleMs) return;
  if (p.pending) p.flags.opening = true;
  if (shared.finishing.load() > 0) p.flags.finishing = true;
  if (!p.open || !p.open->previous || p.open->next_slot == 0) return;
  auto& s = *p.open;
  auto target = slot_index(s.next_slot, std::chrono::nanoseconds(Clock::now() - s.slot_origin).count(), s.fps);
  auto first = std::exchange(s.next_slot, target);
  auto r = repeat_previous(p, s, first, target);
  if (!r) {
    set_last_error(shared, "encoder: " + r.error());
  } else if (*r > 0) {
    s.end_ms = now_ms;
    s.file->label({s.start_ms, s.end_ms});
    shared.slots.fetch_add(*r);
  }
}

// The end of the encode thread: the hole up to now, the open segment handed to a finish thread
// and the writer opened ahead given up.
void end_encoding(GpuPipeline& p) {
  auto now_ms = label_ms(p, Clock::now());
  if (p.last_written && now_ms - *p.last_written >= kHoleMs) record_hole(p, *p.last_written, now_ms);
  p.last_written.reset();
  close_segment(p);
  abandon_pending(p, kAbandonWait);
}

// Encoder thread body: encodes and writes the handed-over frames in order and paces the timeline
// while none come; once the capture thread has ended and the queue is closed, writes what is left
// in it, closes the open segment and ends.
void encode_loop(std::shared_ptr<GpuPipeline> p, std::shared_ptr<RecorderShared> shared) {
  platform::ShortTurnsScope turns(kCaptureTurn);
  while (!p->queue.drained()) {
    auto f = p->queue.pop(kPaceRound);
    if (!f) {
      pace_step(*p);
      continue;
    }
    if (auto r = write_queued(*p, *f); !r) {
      shared->frames_failed.fetch_add(1);
      set_last_error(*shared, "encoder: " + r.error());
    }
  }
  end_encoding(*p);
}

// What the capture thread knows of a stretch without frames handed over: whether the window was
// shown, and (asked of the desktop once a stretch) whether it had the foreground.
struct Stretch {
  Clock::time_point last_handed = Clock::now();
  bool foreground_asked = false;
};

void note_stretch(GpuPipeline& p, Stretch& st, bool not_shown) {
  if (Clock::now() - st.last_handed < std::chrono::milliseconds(kHoleMs)) return;
  if (not_shown) p.seen_minimized.store(true);
  if (st.foreground_asked) return;
  st.foreground_asked = true;
  if (p.desktop->foreground() != p.window) p.seen_background.store(true);
}

// A read that cannot go on: the window closed, or the display stopped answering (told here, and
// as the recording's last error). Either ends the capture.
void capture_ended(RecorderShared& shared, platform::GrabFailure why, std::int64_t waited_ms) {
  if (why == platform::GrabFailure::NoAnswer) {
    log::warn(log::kGpuTarget, "display not answering", {{"waited_ms", waited_ms}});
    set_last_error(shared, "capture: " + std::string(platform::grab_failure_text(why)));
  }
  shared.ended.store(true);
}

// Capture thread body: reads the window no more often than a quarter interval, and not before
// the pacing would take the frame; owns the window reader. At its end the queue is closed, so the
// encode thread finishes what was handed over.
void capture_loop(std::shared_ptr<GpuPipeline> p, std::shared_ptr<RecorderShared> shared,
                  std::shared_ptr<StopSignal> stop, std::shared_ptr<platform::WindowFrames> frames) {
  platform::ShortTurnsScope turns(kCaptureTurn);
  auto min_gap = std::chrono::nanoseconds(p->pacing.interval / kUpdatesPerInterval);
  auto last_read = Clock::time_point{};
  std::uint32_t failed_grabs = 0;  // in a row; a window not shown is no failure
  Stretch stretch;
  while (!stop->is_set()) {
    auto now = Clock::now();
    auto wake = std::max(last_read + min_gap, p->origin + std::chrono::nanoseconds(p->due_hint.load()));
    if (wake > now) {
      if (stop->wait_for(wake - now)) break;
      continue;
    }
    last_read = now;
    auto began = platform::thread_cpu_time();
    auto view = frames->grab();
    tally(shared->grab_cpu_ns, began);
    if (view) {
      failed_grabs = 0;
      if (on_frame_arrived(*p, *shared, *view)) stretch = Stretch{};
      continue;
    }
    const auto why = view.error();
    if (why == platform::GrabFailure::Closed || why == platform::GrabFailure::NoAnswer) {
      capture_ended(*shared, why, ms_since(now));
      break;
    }
    if (why == platform::GrabFailure::NotShown)
      failed_grabs = 0;
    else if (++failed_grabs == kFailedGrabsBeforeError)
      set_last_error(*shared, "capture: " + std::string(platform::grab_failure_text(why)));
    note_stretch(*p, stretch, why == platform::GrabFailure::NotShown);
  }
  p->queue.close();
}

// The pipeline of a recording about to start: its frame pool, its encoder, its segments' place and
// timeline, and the first writer opened ahead. Its threads are not started yet.
std::expected<std::shared_ptr<GpuPipeline>, std::string> open_pipeline(std::shared_ptr<platform::Desktop> desktop,
                                                                       platform::WindowId window,
                                                                       const RecordingConfig& config,
                                                                       const RecordingProfile& profile,
                                                                       std::shared_ptr<RecorderShared> shared) {
  auto p = std::make_shared<GpuPipeline>();
  p->fps = std::max<std::uint32_t>(profile.fps, 1);
  p->pacing.interval = frame_interval_ns(p->fps);
  p->out = output_size(profile.height);
  auto pool = Nv12Pool::create(p->out);
  if (!pool) return std::unexpected(pool.error());
  p->pool = std::move(*pool);
  auto encoder = [&] {
    platform::ShortTurnsScope turns(kCaptureTurn);  // the encoder's workers start with these turns
    return H264Encoder::open(EncoderSettings{p->out, p->fps, profile.bitrate, p->fps});
  }();
  if (!encoder) return std::unexpected(encoder.error());
  p->encoder = std::move(*encoder);
  p->window = window;
  p->desktop = std::move(desktop);
  p->folder = config.folder;
  p->segment_ms = config.segment_ms;
  p->labels = capture_labels(config);
  p->profile = profile;
  p->shared = std::move(shared);
  p->segment_counter = recordings::next_segment_index(config.folder);
  open_writer_ahead(*p);
  return p;
}

}  // namespace

GpuCapture::GpuCapture(GpuCapture&&) noexcept = default;
GpuCapture& GpuCapture::operator=(GpuCapture&&) noexcept = default;

GpuCapture::~GpuCapture() { end_threads(); }

void GpuCapture::start_threads(std::shared_ptr<GpuPipeline> pipeline, std::shared_ptr<RecorderShared> shared,
                               std::shared_ptr<platform::WindowFrames> reader) {
  pipeline_ = pipeline;
  shared_ = shared;
  stop_ = std::make_shared<StopSignal>();
  capture_thread_.start("tvl-gpu-capture", [pipeline, shared, stop = stop_, reader] {
    capture_loop(pipeline, shared, stop, reader);
  });
  encoder_thread_.start("tvl-gpu-encode", [pipeline, shared] { encode_loop(pipeline, shared); });
}

void GpuCapture::end_threads() {
  if (shared_) shared_->stop.store(true);
  if (stop_) stop_->set();
  auto bounded = [](runtime::BoundedThread& thread, std::string_view name) {
    if (!thread.join_within(kThreadStopLimit))
      log::warn(log::kGpuTarget, "capture thread left to end by itself",
                {{"thread", name}, {"waited_ms", std::chrono::milliseconds(kThreadStopLimit).count()}});
  };
  bounded(capture_thread_, "capture");
  if (pipeline_) pipeline_->queue.close();  // nothing more comes: the encoder writes the rest
  bounded(encoder_thread_, "encode");
}

std::expected<GpuCapture, CaptureStartError> start_gpu_capture(std::shared_ptr<platform::Desktop> desktop,
                                                               const std::string& title, const RecordingConfig& config,
                                                               const RecordingProfile& profile) {
  auto watch = Clock::now();
  auto lap = [&watch] {
    auto ms = ms_since(watch);
    watch = Clock::now();
    return ms;
  };
  auto window = desktop->find_window(title);
  if (!window) return std::unexpected(CaptureStartError::window_not_found());
  auto window_ms = lap();
  auto failed = [](std::string text) { return std::unexpected(CaptureStartError::failed(std::move(text))); };

  if (auto ec = files::make_private_folders(config.folder)) return failed(ec.message());
  auto shared = std::make_shared<RecorderShared>();
  if (profile.height < kMinContent) return failed("the profile records no video");

  // The encoder's workers and the capture's threads start at normal priority, whatever the rest
  // of the program runs at: a game that takes every core must not starve them.
  GpuCapture capture;
  std::optional<std::string> error;
  std::int64_t encoder_ms = 0, item_ms = 0;
  platform::run_at_normal_priority([&] {
    auto opened = open_pipeline(desktop, *window, config, profile, shared);
    if (!opened) {
      error = opened.error();
      return;
    }
    auto p = std::move(*opened);
    encoder_ms = lap();
    auto frames = platform::open_window_frames(desktop->display(), *window);
    if (!frames) {
      abandon_pending(*p, kAbandonWait);
      error = frames.error();
      return;
    }
    item_ms = lap();
    capture.start_threads(p, shared, std::move(*frames));
  });
  if (error) return failed(std::move(*error));
  log::info(log::kGpuTarget, "capture start steps",
            {{"window_ms", window_ms}, {"encoder_ms", encoder_ms}, {"item_ms", item_ms}, {"session_ms", lap()}});
  return capture;
}

std::vector<Segment> stop_gpu_capture(GpuCapture capture) {
  capture.end_threads();
  auto& p = *capture.pipeline_;
  auto& shared = *capture.shared_;
  if (auto dropped = shared.frames_dropped.load(); dropped > 0)
    log::info(log::kGpuTarget, "frames dropped with the encoder behind", {{"dropped", dropped}});
  auto segments = wait_and_sorted_segments(shared);
  p.workers.join_finished();
  return segments;
}

std::string encoder_name(const GpuCapture& capture) {
  return capture.pipeline_ ? capture.pipeline_->encoder_name.get() : std::string{};
}

}  // namespace tvl::capture
