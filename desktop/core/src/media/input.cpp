/*
 * Demuxes and decodes one MP4 file, handing out frames with times in microseconds counted from the
 * stream's start. VideoInput::open stores the demuxer and decoder in the object as soon as each
 * exists, so an early return frees them through the destructor. next_frame then moves packets from
 * the demuxer to the decoder until a frame comes out, and seek resets both so they go on from the
 * same place. The deadline is kept as a bare pointer by the demuxer's callback and by the object,
 * so it must outlive the input.
 */
#include "media/input.hpp"

#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include "media/h264.hpp"

namespace tvl::media {

namespace {

constexpr AVRational kMicros{1, 1'000'000};
// One frame at 30 fps: 1'000'000 / 30, cut to whole microseconds.
constexpr std::int64_t kFallbackFrameUs = 33'333;
// Only the MP4 family of demuxers and plain files: a damaged segment must not make FFmpeg guess
// another format or follow a reference to another protocol.
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kProtocols = "file";
// Checked beside the pixel count, which alone would let a long strip through: 16384 x 16 is only
// 262'144 pixels.
constexpr int kMaxSide = 8192;

}  // namespace

void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }
void MediaPacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }

// A nonzero answer makes FFmpeg give up the blocking call; a null deadline never interrupts.
int deadline_passed(void* deadline) { return deadline && static_cast<const Deadline*>(deadline)->passed() ? 1 : 0; }

void quiet_media_logs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });  // failures come back as values
}

std::string VideoInput::where() const { return path_ + ": "; }

std::expected<AVFormatContext*, std::string> open_mp4(const std::filesystem::path& path, const Deadline* deadline) {
  AVFormatContext* fmt = avformat_alloc_context();
  if (!fmt) return std::unexpected(std::string("no memory"));
  // Set before the open below, which already reads from the file. The const_cast only fits
  // FFmpeg's void pointer: the callback reads the deadline as const.
  fmt->interrupt_callback.callback = deadline_passed;
  fmt->interrupt_callback.opaque = const_cast<Deadline*>(deadline);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "format_whitelist", kFormats, 0);
  av_dict_set(&opts, "protocol_whitelist", kProtocols, 0);
  int rc = avformat_open_input(&fmt, path.c_str(), av_find_input_format("mp4"), &opts);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&opts);
  if (rc < 0) return std::unexpected(media::av_error_text(rc));  // fmt freed by FFmpeg
  return fmt;
}

std::expected<std::unique_ptr<VideoInput>, std::string> VideoInput::open(const std::filesystem::path& path,
                                                                         const MediaLimits& limits,
                                                                         const Deadline* deadline) {
  quiet_media_logs();
  std::unique_ptr<VideoInput> in(new VideoInput());
  in->limits_ = limits;
  in->deadline_ = deadline;
  // Stored before the first step that can fail, as where() puts it in front of each error.
  in->path_ = path.string();
  auto opened = open_mp4(path, deadline);
  if (!opened) return std::unexpected(in->where() + opened.error());
  // The object owns the context from here, so the returns below need no cleanup of their own.
  AVFormatContext* fmt = in->fmt_ = *opened;
  int rc = 0;
  if (rc = avformat_find_stream_info(fmt, nullptr); rc < 0)
    return std::unexpected(in->where() + media::av_error_text(rc));
  const AVCodec* codec = nullptr;
  rc = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (rc < 0 || !codec) return std::unexpected(in->where() + "no video stream");
  // A result of zero or more is the stream's index, not a status.
  in->stream_ = rc;
  AVStream* st = fmt->streams[rc];
  auto* par = st->codecpar;
  // Refused before a decoder is set up for it. The product is taken in 64 bits; the default limit
  // lets 4096 x 2304 through exactly and stops 8192 x 8192, though both its sides pass.
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide ||
      static_cast<std::uint64_t>(par->width) * static_cast<std::uint64_t>(par->height) > limits.max_pixels)
    return std::unexpected(in->where() + "picture size out of range");
  in->dec_ = avcodec_alloc_context3(codec);
  if (!in->dec_) return std::unexpected(in->where() + "no memory");
  if (rc = avcodec_parameters_to_context(in->dec_, par); rc < 0)
    return std::unexpected(in->where() + media::av_error_text(rc));
  // Zero lets FFmpeg choose the number of threads.
  in->dec_->thread_count = 0;
  if (rc = avcodec_open2(in->dec_, codec, nullptr); rc < 0)
    return std::unexpected(in->where() + media::av_error_text(rc));
  in->start_pts_ = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  // The stream's own length comes first, in its time base: 900'000 at 1/90'000 s gives 10'000'000
  // us. The container's length is the second choice, and with neither the duration stays 0.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    in->duration_us_ = av_rescale_q(st->duration, st->time_base, kMicros);
  else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    in->duration_us_ = av_rescale_q(fmt->duration, AVRational{1, AV_TIME_BASE}, kMicros);
  AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  // 30000/1001 fps gives 1'000'000 x 1001 / 30000, rounded to 33'367 us.
  in->frame_us_ = rate.num > 0 && rate.den > 0 ? av_rescale(1'000'000, rate.den, rate.num) : kFallbackFrameUs;
  // A rate above two million frames a second rounds to 0 above.
  if (in->frame_us_ <= 0) in->frame_us_ = kFallbackFrameUs;
  return in;
}

VideoInput::~VideoInput() {
  avcodec_free_context(&dec_);
  if (fmt_) avformat_close_input(&fmt_);
}

std::expected<void, std::string> VideoInput::seek(std::int64_t us) {
  auto* st = fmt_->streams[stream_];
  // The file's timestamps need not begin at 0, so the start is added back: with a start of 3'000
  // and a time base of 1/90'000 s, 2'000'000 us becomes 183'000. Frames earlier than `us` can come
  // out first, and the caller has to step over them.
  std::int64_t ts = start_pts_ + av_rescale_q(us, kMicros, st->time_base);
  if (int rc = av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD); rc < 0)
    return std::unexpected(where() + "seek: " + media::av_error_text(rc));
  // Drops frames and references of the old position, and lets a decoder that was drained at the
  // end of the file take packets again. `frames_` is not reset, so the frame cap counts across
  // seeks.
  avcodec_flush_buffers(dec_);
  draining_ = false;
  done_ = false;
  return {};
}

std::expected<std::optional<std::pair<FramePtr, std::int64_t>>, std::string> VideoInput::next_frame() {
  FramePtr frame(av_frame_alloc());
  MediaPacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return std::unexpected(where() + "no memory");
  auto* st = fmt_->streams[stream_];
  while (!done_) {
    // The interrupt callback covers blocking reads only; this check also bounds the time spent
    // decoding.
    if (deadline_ && deadline_->passed()) return std::unexpected(where() + "took too long");
    int rc = avcodec_receive_frame(dec_, frame.get());
    if (rc == 0) {
      // Exactly `max_frames` frames are handed out; the one after them fails.
      if (++frames_ > limits_.max_frames) return std::unexpected(where() + "too many frames");
      if (frame->width != dec_->width || frame->height != dec_->height || frame->width > kMaxSide ||
          frame->height > kMaxSide ||
          static_cast<std::uint64_t>(frame->width) * static_cast<std::uint64_t>(frame->height) > limits_.max_pixels)
        return std::unexpected(where() + "picture size out of range");
      // With no timestamp at all the frame counts as the stream's start, so its time is 0.
      std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (ts == AV_NOPTS_VALUE) ts = start_pts_;
      std::int64_t us = av_rescale_q(ts - start_pts_, st->time_base, kMicros);
      return std::optional{std::pair{std::move(frame), us}};
    }
    if (rc == AVERROR_EOF) {
      done_ = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) return std::unexpected(where() + "decode: " + media::av_error_text(rc));
    // The decoder asks for input after the last packet was sent; ending here keeps the loop from
    // reading past the end again and again.
    if (draining_) {
      done_ = true;
      break;
    }
    rc = av_read_frame(fmt_, packet.get());
    if (rc == AVERROR_EOF) {
      draining_ = true;
      // A null packet starts the drain: frames the decoder still holds come out in the next
      // rounds.
      avcodec_send_packet(dec_, nullptr);
      continue;
    }
    if (rc < 0) return std::unexpected(where() + "read: " + media::av_error_text(rc));
    if (packet->stream_index == stream_) {
      rc = avcodec_send_packet(dec_, packet.get());
      // A damaged packet is skipped as the players do; a decoder that refuses everything still
      // ends at the frame cap or the deadline.
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
        return std::unexpected(where() + "decode: " + media::av_error_text(rc));
    }
    // Also releases packets of other streams, which are read and passed over.
    av_packet_unref(packet.get());
  }
  return std::optional<std::pair<FramePtr, std::int64_t>>{};
}

}  // namespace tvl::media
