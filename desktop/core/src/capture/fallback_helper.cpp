#include "capture/fallback_helper.hpp"

#include <fmt/format.h>

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
}

#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/shared_library.hpp"
#include "platform/threads.hpp"
#include "runtime/thread.hpp"

namespace tvl::capture {

using media::EncoderSettings;
using media::H264Encoder;
using media::PacketPtr;
using media::SegmentFile;
using media::av_error_text;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100-ns units
constexpr std::int64_t kMicrosPerTick = 10;
constexpr std::uint32_t kBytesPerPixel = 4;
// The longest an encoder waits on a hold before it ends it itself.
constexpr auto kEncoderHoldLimit = std::chrono::seconds(30);

// The device library (and the filter and speech libraries it pulls in) is loaded only when the
// fallback path first grabs a window: most runs never need it.
std::expected<void, std::string> register_devices() {
  static const std::expected<void, std::string> registered = []() -> std::expected<void, std::string> {
    auto fn = platform::library_symbol("libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR),
                                       "avdevice_register_all");
    if (!fn) return std::unexpected("no X11 grab device (" + fn.error() + ")");
    reinterpret_cast<void (*)()>(*fn)();
    return {};
  }();
  return registered;
}

struct InputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

std::expected<std::unique_ptr<AVFormatContext, InputDeleter>, std::string> open_grab(const SessionSettings& s) {
  if (auto devices = register_devices(); !devices) return std::unexpected(devices.error());
  const AVInputFormat* grab = av_find_input_format("x11grab");
  if (!grab) return std::unexpected(std::string("no X11 grab device"));
  auto display = s.desktop->display();
  if (display.empty()) return std::unexpected(std::string("no display"));
  AVDictionary* opts = nullptr;
  auto us = std::max<std::int64_t>(s.min_update_interval.count(), 1);
  av_dict_set(&opts, "window_id", std::to_string(s.window).c_str(), 0);
  av_dict_set(&opts, "framerate", fmt::format("1000000/{}", us).c_str(), 0);
  av_dict_set(&opts, "draw_mouse", "0", 0);
  av_dict_set(&opts, "show_region", "0", 0);
  AVFormatContext* ctx = nullptr;
  int rc = avformat_open_input(&ctx, display.c_str(), grab, &opts);
  av_dict_free(&opts);
  if (rc < 0) return std::unexpected("window grab: " + av_error_text(rc));
  std::unique_ptr<AVFormatContext, InputDeleter> owned(ctx);
  if (ctx->nb_streams < 1 || ctx->streams[0]->codecpar->format != AV_PIX_FMT_BGR0)
    return std::unexpected(std::string("window grab: not a 32-bit BGRA picture"));
  return owned;
}

// Marks the capture thread ended and wakes whoever waits for it.
void finish(CaptureSession::State& st) {
  {
    std::lock_guard lock(st.mutex);
    st.finished.store(true);
  }
  st.cv.notify_all();
}

// Capture thread body: owns the grab; calls the handlers; ends on the quit message, a halt, the
// first failing frame or a closed window.
void capture_thread(SessionSettings s, std::shared_ptr<CaptureSession::State> st) {
  auto grab = open_grab(s);
  {
    std::lock_guard lock(st->mutex);
    if (!grab) {
      st->error = grab.error();
    } else {
      st->queue.open();
      st->started = true;
    }
  }
  if (!grab) {
    finish(*st);
    return;
  }
  st->cv.notify_all();
  auto* ctx = grab->get();
  auto* par = ctx->streams[0]->codecpar;
  auto tb = ctx->streams[0]->time_base;
  std::unique_ptr<AVPacket, media::PacketDeleter> pkt(av_packet_alloc());
  while (pkt && !st->queue.quit_posted() && !st->halt.load()) {
    int rc = av_read_frame(ctx, pkt.get());
    if (rc < 0) {
      if (!s.desktop->rect(s.window)) {
        if (s.on_closed) s.on_closed();
        break;
      }
      if (s.desktop->minimised(s.window)) {
        std::this_thread::sleep_for(s.min_update_interval);
        continue;
      }
      break;
    }
    if (!st->halt.load() && pkt->size >= static_cast<int>(par->width * par->height * kBytesPerPixel)) {
      HelperFrame f{pkt->data, static_cast<std::uint32_t>(par->width), static_cast<std::uint32_t>(par->height),
                    static_cast<std::uint32_t>(par->width) * kBytesPerPixel,
                    av_rescale_q(pkt->pts, tb, AVRational{1, static_cast<int>(kTicksPerSecond)})};
      if (auto r = s.on_frame(f); !r) {
        av_packet_unref(pkt.get());
        break;
      }
    }
    av_packet_unref(pkt.get());
  }
  finish(*st);
}

// The next queued frame, waiting for one; none once the stream has ended and the queue is empty.
std::optional<HelperVideoEncoder::Queued> next_queued(HelperVideoEncoder::Queue& q) {
  std::unique_lock lock(q.mutex);
  q.cv.wait(lock, [&] { return q.end || !q.frames.empty(); });
  if (q.frames.empty()) return std::nullopt;
  auto item = std::move(q.frames.front());
  q.frames.pop_front();
  return item;
}

// The encode thread's body: the queued frames encoded and written in order until the stream
// ends, then the encoder flushed into the file; the first error ends it and is left in the queue.
void encode_queued(HelperVideoEncoder::Queue& q, H264Encoder& h, SegmentFile& f, std::int64_t duration,
                   StopSignal* hold) {
  std::vector<PacketPtr> packets;
  std::optional<std::string> error;
  bool first = true;
  for (;;) {
    // Held until `hold` is set; past its limit it is set here, so the hold ends for good.
    if (hold && !hold->wait_for(kEncoderHoldLimit)) hold->set();
    auto item = next_queued(q);
    if (!item) break;
    packets.clear();
    if (auto r = h.encode(*item->frame, item->timestamp, first, packets); !r) {
      error = r.error();
      break;
    }
    first = false;
    for (auto& p : packets)
      if (auto w = f.write(*p, duration); !w) error = w.error();
    if (error) break;
    f.label(item->labels);
  }
  if (!error) {
    packets.clear();
    if (auto r = h.flush(packets); !r) error = r.error();
    for (auto& p : packets)
      if (!error)
        if (auto w = f.write(*p, duration); !w) error = w.error();
  }
  std::lock_guard lock(q.mutex);
  q.error = error;
  q.ended = true;
  q.frames.clear();
}

}  // namespace

MessageQueue::Post MessageQueue::post_quit() {
  if (!open_.load()) return Post::NoQueueYet;
  quit_.store(true);
  return Post::Posted;
}

void MessageQueue::open() { open_.store(true); }

std::expected<std::unique_ptr<CaptureSession>, std::string> CaptureSession::start(SessionSettings settings) {
  std::unique_ptr<CaptureSession> session(new CaptureSession());
  session->state_ = std::make_shared<State>();
  session->stop_limit_ = settings.stop_limit;
  const auto start_limit = settings.start_limit;
  auto st = session->state_;
  // The capture thread, and the encoders it starts, run at normal priority whatever the rest of
  // the program runs at.
  platform::run_at_normal_priority([&] {
    session->thread_ = runtime::start_thread("tvl-lib-capture", [settings = std::move(settings), st] {
      capture_thread(settings, st);
    });
  });
  std::unique_lock lock(st->mutex);
  const bool settled = st->cv.wait_for(lock, start_limit, [&] { return st->started || st->finished.load(); });
  if (!st->started) {
    auto error = settled ? st->error.value_or("the capture thread ended") : "the capture thread did not start in time";
    lock.unlock();
    // A thread that has not opened its grab yet halts as soon as it has.
    st->halt.store(true);
    if (settled)
      session->thread_.join();
    else
      session->thread_.detach();
    return std::unexpected(error);
  }
  return session;
}

CaptureSession::~CaptureSession() { stop(); }

bool CaptureSession::stop() {
  if (!thread_.joinable()) return true;
  state_->halt.store(true);
  (void)state_->queue.post_quit();  // the queue is open once the session has started
  std::unique_lock lock(state_->mutex);
  const bool ended = state_->cv.wait_for(lock, stop_limit_, [&] { return state_->finished.load(); });
  lock.unlock();
  if (ended) {
    thread_.join();
    return true;
  }
  log::warn(log::kRecorderTarget, "capture thread left to end by itself", {{"waited_ms", stop_limit_.count()}});
  thread_.detach();
  return false;
}

std::expected<std::unique_ptr<HelperVideoEncoder>, std::string> HelperVideoEncoder::create(
    const std::filesystem::path& path, Size size, std::uint32_t fps, std::uint32_t bitrate,
    std::shared_ptr<StopSignal> hold) {
  std::unique_ptr<HelperVideoEncoder> enc(new HelperVideoEncoder());
  enc->size_ = size;
  auto pool = Nv12Pool::create(size);
  if (!pool) return std::unexpected(pool.error());
  enc->pool_ = std::move(*pool);
  enc->converter_ = std::make_unique<Nv12Converter>(size, size);
  auto h264 = H264Encoder::open(EncoderSettings{size, std::max<std::uint32_t>(fps, 1), bitrate, kTicksPerSecond});
  if (!h264) return std::unexpected(h264.error());
  enc->encoder_ = std::move(*h264);
  auto params = enc->encoder_->parameters();
  if (!params) return std::unexpected(std::string("no stream parameters"));
  auto file = SegmentFile::open(path, *params, kTicksPerSecond, std::max<std::uint32_t>(fps, 1));
  if (!file) return std::unexpected(file.error());
  enc->file_ = std::move(*file);
  enc->queue_ = std::make_shared<Queue>();
  auto duration = kTicksPerSecond / std::max<std::uint32_t>(fps, 1);
  enc->thread_ = runtime::start_thread("tvl-lib-encode", [q = enc->queue_, h = enc->encoder_, f = enc->file_, duration,
                                                         hold = std::move(hold)] {
    encode_queued(*q, *h, *f, duration, hold.get());
  });
  return enc;
}

HelperVideoEncoder::~HelperVideoEncoder() {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    queue_->end = true;
  }
  if (queue_) queue_->cv.notify_all();
  join();
}

void HelperVideoEncoder::join() {
  if (thread_.joinable()) thread_.join();
}

std::expected<HelperVideoEncoder::Handed, std::string> HelperVideoEncoder::write(const HelperFrame& frame,
                                                                               std::int64_t timestamp,
                                                                               const media::SegmentLabels& labels) {
  if (frame.width < size_.width || frame.height < size_.height)
    return std::unexpected(std::string("frame smaller than the encoder"));
  auto nv12 = pool_->take();
  if (!nv12) return Handed::Dropped;
  converter_->convert(frame.pixels, frame.stride, *nv12);
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->ended) return std::unexpected(queue_->error.value_or("the encoder ended"));
    queue_->frames.push_back(Queued{std::move(nv12), timestamp, labels});
  }
  queue_->cv.notify_one();
  return Handed::Queued;
}

std::optional<std::string> HelperVideoEncoder::ended_error() {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->ended) return std::nullopt;
  }
  join();
  return queue_->error;
}

std::expected<media::SegmentLabels, std::string> HelperVideoEncoder::finish() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->end = true;
  }
  queue_->cv.notify_all();
  join();
  // What the stream wrote before an error of its own (told by `ended_error`) is kept all the same.
  auto closed = file_->finish();
  if (!closed && queue_->error) return std::unexpected(*queue_->error + "; " + closed.error());
  return closed;
}

}  // namespace tvl::capture
