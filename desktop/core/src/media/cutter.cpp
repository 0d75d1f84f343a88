/*
 * Joins stretches of video files into one MP4: each input is decoded, the frames inside the wanted
 * stretch are scaled to the clip size, given a time on one running clip clock and encoded again.
 * render_pieces opens every input, then lets write_pieces feed a ClipWriter, which writes to a
 * temporary file that is put in place at the end. The writer holds back one frame, because a
 * frame's length is known only when the next one arrives or the piece ends. Its calls go in order:
 * open, then add and close_piece for each piece, then finish.
 */
#include "media/cutter.hpp"

#include <algorithm>
#include <map>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "media/h264.hpp"

namespace tvl::media {

namespace {

namespace fs = std::filesystem;

// One tick is 1/90,000 s, so a 25 fps frame of 40,000 us is exactly 3,600 ticks.
constexpr AVRational kClipTimeBase{1, 90'000};
constexpr AVRational kMicrosBase{1, 1'000'000};
constexpr std::int64_t kMicrosPerMs = 1000;
// A frame whose time lies within this much before a cut point counts as on it (time bases of the
// segment files do not always hold a millisecond exactly).
constexpr std::int64_t kCutSlackUs = 500;
constexpr int kKeySeconds = 2;
constexpr const char* kEncoder = "libx264";
constexpr const char* kPreset = "veryfast";

std::unexpected<RenderError> fail(std::string m) { return std::unexpected(RenderError{std::move(m)}); }

// The output file being written: encoder, muxer and the frame that waits for its duration.
class ClipWriter {
 public:
  // open can stop at any step, so the members may still be null here; avcodec_free_context accepts
  // that, the muxer needs the check.
  ~ClipWriter() {
    avcodec_free_context(&enc_);
    if (out_) {
      if (out_->pb) avio_closep(&out_->pb);
      avformat_free_context(out_);
    }
  }

  std::expected<void, std::string> open(const fs::path& file, AVRational frame_rate, const Deadline& deadline) {
    const AVCodec* codec = avcodec_find_encoder_by_name(kEncoder);
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return std::unexpected(std::string("no H.264 encoder"));
    int rc = avformat_alloc_output_context2(&out_, nullptr, "mp4", file.c_str());
    if (rc < 0 || !out_) return std::unexpected("output: " + media::av_error_text(rc));
    enc_ = avcodec_alloc_context3(codec);
    if (!enc_) return std::unexpected(std::string("no memory"));
    enc_->width = kClipWidth;
    enc_->height = kClipHeight;
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    enc_->time_base = kClipTimeBase;
    enc_->framerate = frame_rate;
    enc_->sample_aspect_ratio = AVRational{1, 1};
    enc_->bit_rate = kClipBitrate;
    // Key frame distance in frames: at 30/1 this is 2 * 30 / 1 = 60.
    enc_->gop_size = frame_rate.den > 0 ? std::max(1, kKeySeconds * frame_rate.num / frame_rate.den) : 60;
    enc_->thread_count = 0;
    // Puts the H.264 parameter sets into the encoder's extradata, where the MP4 header takes them
    // from. It has to be set before the encoder opens.
    enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string_view(codec->name) == kEncoder) av_opt_set(enc_->priv_data, "preset", kPreset, 0);
    if (rc = avcodec_open2(enc_, codec, nullptr); rc < 0) return std::unexpected("encoder: " + media::av_error_text(rc));
    stream_ = avformat_new_stream(out_, nullptr);
    if (!stream_) return std::unexpected(std::string("no memory"));
    // Copied only after avcodec_open2, since opening is what fills the extradata.
    if (rc = avcodec_parameters_from_context(stream_->codecpar, enc_); rc < 0)
      return std::unexpected("encoder: " + media::av_error_text(rc));
    stream_->time_base = kClipTimeBase;
    // The I/O context keeps the pointer to the deadline, so the caller's deadline must outlive
    // this writer.
    AVIOInterruptCB cb{deadline_passed, const_cast<Deadline*>(&deadline)};
    if (rc = avio_open2(&out_->pb, file.c_str(), AVIO_FLAG_WRITE, &cb, nullptr); rc < 0)
      return std::unexpected("output: " + media::av_error_text(rc));
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);  // the site streams clips: index first
    rc = avformat_write_header(out_, &opts);
    av_dict_free(&opts);
    if (rc < 0) return std::unexpected("output: " + media::av_error_text(rc));
    return {};
  }

  // Queues a scaled frame at `us` microseconds of the clip; the previous one is encoded now that
  // its length is known.
  std::expected<void, std::string> add(FramePtr frame, std::int64_t us) {
    // With frames at 0 and 33,333 us, the second call encodes the first one with a length of
    // 33,333 us. After close_piece nothing waits, so the first frame of a new piece is only
    // stored.
    if (pending_) {
      if (auto done = encode_pending(us - pending_us_); !done) return done;
    }
    pending_ = std::move(frame);
    pending_us_ = us;
    return {};
  }

  // Ends the clip's current stretch at `end_us`: the waiting frame lasts until then, at most one
  // nominal frame.
  std::expected<void, std::string> close_piece(std::int64_t end_us, std::int64_t frame_us) {
    if (!pending_) return {};
    // A frame waiting at 900,000 us in a piece that ends at 1,000,000 us gets one frame length,
    // say 33,333 us, and not the 100,000 us left; one that starts at or after the end still gets 1
    // us.
    return encode_pending(std::clamp<std::int64_t>(end_us - pending_us_, 1, frame_us));
  }

  std::expected<void, std::string> finish() {
    // A null frame tells the encoder that no more will come, and the drain then collects what it
    // still held. The waiting frame is not sent here, so close_piece must have run first.
    if (int rc = avcodec_send_frame(enc_, nullptr); rc < 0) return std::unexpected("encode: " + media::av_error_text(rc));
    if (auto drained = drain(); !drained) return drained;
    if (int rc = av_write_trailer(out_); rc < 0) return std::unexpected("output: " + media::av_error_text(rc));
    // Closing writes out the last buffered bytes, so a write error may show only here. It also
    // nulls pb, which keeps the destructor from closing it twice.
    if (int rc = avio_closep(&out_->pb); rc < 0) return std::unexpected("output: " + media::av_error_text(rc));
    return {};
  }

  std::uint64_t frames() const { return frames_; }

 private:
  std::expected<void, std::string> encode_pending(std::int64_t dur_us) {
    std::int64_t pts = av_rescale_q(pending_us_, kMicrosBase, kClipTimeBase);
    // Times must strictly rise for the encoder, and durations_ uses them as keys. Two frames that
    // both round to tick 3,000 become 3,000 and 3,001.
    if (pts <= last_pts_) pts = last_pts_ + 1;
    std::int64_t dur = std::max<std::int64_t>(1, av_rescale_q(dur_us, kMicrosBase, kClipTimeBase));
    last_pts_ = pts;
    pending_->pts = pts;
    pending_->pict_type = AV_PICTURE_TYPE_NONE;
    // Kept by timestamp because the encoder may return the packet several calls later and in
    // another order than the frames went in.
    durations_[pts] = dur;
    int rc = avcodec_send_frame(enc_, pending_.get());
    pending_.reset();
    if (rc < 0) return std::unexpected("encode: " + media::av_error_text(rc));
    ++frames_;
    return drain();
  }

  std::expected<void, std::string> drain() {
    MediaPacketPtr packet(av_packet_alloc());
    if (!packet) return std::unexpected(std::string("no memory"));
    for (;;) {
      int rc = avcodec_receive_packet(enc_, packet.get());
      // EAGAIN means the encoder wants more frames first, EOF that it has been flushed; both end
      // the drain normally.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return std::unexpected("encode: " + media::av_error_text(rc));
      // Every packet carries its duration, so the clip's last frame keeps its full length.
      if (auto it = durations_.find(packet->pts); it != durations_.end()) {
        packet->duration = it->second;
        durations_.erase(it);
      }
      // The muxer may have changed the stream's time base while writing the header, so the ticks
      // are converted even though both were set alike.
      av_packet_rescale_ts(packet.get(), enc_->time_base, stream_->time_base);
      packet->stream_index = stream_->index;
      rc = av_interleaved_write_frame(out_, packet.get());
      if (rc < 0) return std::unexpected("output: " + media::av_error_text(rc));
    }
  }

  AVFormatContext* out_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* stream_ = nullptr;
  FramePtr pending_;
  std::int64_t pending_us_ = 0;
  std::int64_t last_pts_ = -1;
  std::map<std::int64_t, std::int64_t> durations_;
  std::uint64_t frames_ = 0;
};

// The caller keeps the scaling context between calls. It is reused while the source size and
// format stay the same and replaced when they change; on failure the caller's pointer becomes
// null, so nothing is freed twice.
std::expected<FramePtr, std::string> scaled(SwsContext*& sws, const AVFrame& src) {
  sws = sws_getCachedContext(sws, src.width, src.height, static_cast<AVPixelFormat>(src.format), kClipWidth, kClipHeight,
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return std::unexpected(std::string("no scaler for the picture format"));
  FramePtr out(av_frame_alloc());
  if (!out) return std::unexpected(std::string("no memory"));
  out->format = AV_PIX_FMT_YUV420P;
  out->width = kClipWidth;
  out->height = kClipHeight;
  if (int rc = av_frame_get_buffer(out.get(), 0); rc < 0) return std::unexpected("scale: " + media::av_error_text(rc));
  sws_scale(sws, src.data, src.linesize, 0, src.height, out->data, out->linesize);
  return out;
}

struct Trim {
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;
};

// The stretch kept of a file of `duration_us`: never before its start, never past its end, never
// less than nothing.
Trim trim_of(const CutPiece& p, std::int64_t duration_us) {
  auto to_us = [&](std::int64_t ms) -> std::int64_t {
    if (ms <= 0) return 0;
    // Tested before multiplying, so a huge millisecond value cannot overflow. For a file of
    // 10,000,000 us, 12,000 ms is above 10,001 and gives the whole duration.
    if (ms > duration_us / kMicrosPerMs + 1) return duration_us;
    return ms * kMicrosPerMs;
  };
  std::int64_t start = std::min(to_us(p.file_start_ms), duration_us);
  // With that file, 9,000 to 12,000 ms becomes 9,000,000 to 10,000,000 us. An end before the start
  // is raised to the start, which write_pieces takes as an empty piece.
  return {start, std::clamp(to_us(p.file_end_ms), start, duration_us)};
}

struct Scaler {
  SwsContext* ctx = nullptr;
  ~Scaler() { sws_freeContext(ctx); }
};

// inputs[i] must be the opened file of pieces[i]; render_pieces fills the two in step.
std::expected<void, std::string> write_pieces(const std::vector<std::unique_ptr<VideoInput>>& inputs,
                                              const std::vector<CutPiece>& pieces, ClipWriter& writer) {
  Scaler sws;
  std::int64_t acc_us = 0;  // clip time where the current piece begins
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto& in = *inputs[i];
    auto trim = trim_of(pieces[i], in.duration_us());
    if (trim.end_us <= trim.start_us) continue;
    if (trim.start_us > 0)
      if (auto sought = in.seek(trim.start_us); !sought) return sought;
    for (;;) {
      auto next = in.next_frame();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      auto& [frame, us] = **next;
      // Frames decoded ahead of the cut point are dropped here, so the cut does not depend on
      // where the seek lands.
      if (us < trim.start_us - kCutSlackUs) continue;
      // The same slack at both ends means a frame at 999,700 us belongs to the piece starting at
      // 1,000,000 us and not to the one ending there, so adjoining pieces do not show it twice.
      if (us >= trim.end_us - kCutSlackUs) break;
      auto out = scaled(sws.ctx, *frame);
      if (!out) return std::unexpected(out.error());
      // A frame at 5,040,000 us of a piece trimmed from 5,000,000 us, with 2,000,000 us of clip
      // before it, lands at 2,040,000 us. The max lifts a frame inside the slack to the piece's
      // start.
      if (auto added = writer.add(std::move(*out), acc_us + std::max<std::int64_t>(0, us - trim.start_us)); !added)
        return added;
    }
    // Advances by the trimmed length and not by the frames found, so later pieces keep their place
    // even when this one ran short of frames.
    acc_us += trim.end_us - trim.start_us;
    if (auto closed = writer.close_piece(acc_us, in.frame_us()); !closed) return closed;
  }
  return {};
}

}  // namespace

std::expected<fs::path, RenderError> render_pieces(const std::vector<CutPiece>& pieces, const fs::path& output,
                                                   const MediaLimits& limits) {
  if (pieces.empty()) return std::unexpected(RenderError{});
  // Declared before the inputs, which hold its address, so that it is destroyed after them.
  Deadline deadline{std::chrono::steady_clock::now() + limits.deadline};
  std::vector<std::unique_ptr<VideoInput>> inputs;
  for (const auto& p : pieces) {
    std::error_code ec;
    auto abs = fs::absolute(p.path, ec);
    auto in = VideoInput::open(ec ? p.path : abs, limits, &deadline);
    if (!in) return fail(in.error());
    inputs.push_back(std::move(*in));
  }
  if (output.empty()) return fail("the output path is empty");
  std::error_code ec;
  auto abs = fs::absolute(output, ec);
  if (ec) return fail(ec.message());
  if ((ec = files::make_private_folders(abs.parent_path())))
    return fail(abs.parent_path().string() + ": " + ec.message());

  // A name of this render's own: two renders of one clip (the live cut and a later pass) never
  // write into each other's file.
  const auto part = files::unique_tmp_path(abs);
  // Whole frames per second of the first input: 40,000 us gives 25, 33,366 us gives 29. A frame
  // longer than a second gives 0 and falls back to 30. Only the encoder's settings use this; frame
  // times come from the inputs.
  AVRational rate{static_cast<int>(1'000'000 / std::max<std::int64_t>(1, inputs.front()->frame_us())), 1};
  if (rate.num <= 0) rate = AVRational{30, 1};
  std::expected<void, std::string> written;
  std::uint64_t frames = 0;
  {
    // The scope ends the writer, and with it closes the file, before the file is removed or
    // renamed below.
    ClipWriter writer;
    written = writer.open(part, rate, deadline);
    if (written) written = write_pieces(inputs, pieces, writer);
    frames = writer.frames();
    if (written && frames > 0) written = writer.finish();
  }
  if (!written || frames == 0) {
    fs::remove(part, ec);
    if (!written) return fail(written.error());
    return std::unexpected(RenderError{});  // every piece trimmed to nothing
  }
  // Flushed before the rename, so a power cut never leaves a clip file that is not whole.
  if (auto placed = files::put_in_place(part, abs); !placed) {
    fs::remove(part, ec);
    return fail(abs.string() + ": " + placed.error().message());
  }
  return abs;
}

std::expected<std::string, std::string> cut_clip(const std::vector<CutPiece>& pieces, const fs::path& output) {
  auto done = render_pieces(pieces, output);
  if (done) return done->string();
  // An error without a message means there was nothing to cut, which gets its own text without the
  // media prefix.
  if (!done.error().message) return std::unexpected(std::string(kNoFootageText));
  return std::unexpected(std::string(kMediaErrorPrefix) + *done.error().message);
}

}  // namespace tvl::media
