/*
 * Makes one JPEG from a key frame near the middle of a video. export_frame checks the width, opens
 * the file through VideoInput, seeks to the middle and walks the decoded frames to choose between
 * the key frames on either side; jpeg_of then scales the chosen frame and encodes it in memory. A
 * single deadline, started before the file is opened, bounds the opening, the seek and the walk,
 * but not the scaling and encoding.
 */
#include "media/picture.hpp"

#include <cstdlib>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "media/h264.hpp"

namespace tvl::media {

namespace {

constexpr int kJpegQuality = 3;  // MJPEG quantiser: 2 is best, 31 worst
// The height at this width is 2304.
constexpr std::uint32_t kMaxPictureWidth = 4096;

// The whole source is scaled to `width` x `height`, so a source of another shape is stretched, not
// cropped or padded.
std::expected<std::string, std::string> jpeg_of(const AVFrame& src, int width, int height) {
  SwsContext* sws = sws_getContext(src.width, src.height, static_cast<AVPixelFormat>(src.format), width, height,
                                   AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!sws) return std::unexpected(std::string("no scaler for the picture format"));
  FramePtr out(av_frame_alloc());
  if (!out) {
    sws_freeContext(sws);
    return std::unexpected(std::string("no memory"));
  }
  // Format and size must be set before av_frame_get_buffer, which works out the planes from them.
  out->format = AV_PIX_FMT_YUVJ420P;
  out->width = width;
  out->height = height;
  int rc = av_frame_get_buffer(out.get(), 0);
  if (rc >= 0) sws_scale(sws, src.data, src.linesize, 0, src.height, out->data, out->linesize);
  // Freed before `rc` is looked at, so both outcomes release it.
  sws_freeContext(sws);
  if (rc < 0) return std::unexpected("picture: " + media::av_error_text(rc));

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::unexpected(std::string("no JPEG encoder"));
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  if (!enc) return std::unexpected(std::string("no memory"));
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // The encoder does not open without a time base; for a single picture its value does not matter.
  enc->time_base = AVRational{1, 25};
  // Selects a fixed quantiser in place of a bit rate. The quality is given in FFmpeg's lambda
  // units and set on the frame as well as on the encoder.
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  enc->global_quality = FF_QP2LAMBDA * kJpegQuality;
  out->quality = enc->global_quality;
  out->pts = 0;
  std::string bytes;
  rc = avcodec_open2(enc, codec, nullptr);
  if (rc >= 0) rc = avcodec_send_frame(enc, out.get());
  // A null frame ends the stream, so the loop below finishes with AVERROR_EOF, which counts as
  // success.
  if (rc >= 0) rc = avcodec_send_frame(enc, nullptr);
  MediaPacketPtr packet(av_packet_alloc());
  while (rc >= 0 && packet) {
    rc = avcodec_receive_packet(enc, packet.get());
    if (rc < 0) break;
    bytes.append(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  avcodec_free_context(&enc);
  if (rc < 0 && rc != AVERROR_EOF) return std::unexpected("picture: " + media::av_error_text(rc));
  if (bytes.empty()) return std::unexpected(std::string("picture: nothing encoded"));
  return bytes;
}

}  // namespace

std::int32_t picture_height(std::uint32_t width) {
  // Widened first, since 32 bits would wrap for widths above 477'218'588. 1280 gives 720, 854
  // gives 480 (from 480.375), and 1 gives 0, which export_frame refuses.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(width) * 9 / 16);
}

std::expected<std::string, std::string> export_frame(const std::filesystem::path& video, std::uint32_t width,
                                                     const MediaLimits& limits) {
  std::int32_t height = picture_height(width);
  if (width == 0 || width > kMaxPictureWidth || height <= 0)
    return std::unexpected("picture size out of range: " + std::to_string(width));
  Deadline deadline{std::chrono::steady_clock::now() + limits.deadline};
  std::error_code ec;
  auto abs = std::filesystem::absolute(video, ec);
  // If the absolute path cannot be formed, the path is tried as given.
  auto in = VideoInput::open(ec ? video : abs, limits, &deadline);
  if (!in) return std::unexpected(in.error());
  // The middle in 100 ns units halved toward zero, as the clip's length is counted in those units.
  std::int64_t middle_us = ((*in)->duration_us() * 10 / 2) / 10;
  if (auto sought = (*in)->seek(middle_us); !sought) return std::unexpected(sought.error());
  // The key frame at or before the middle, then the next one after it: the nearer one wins. The
  // walk stops as soon as the later frames lie further from the middle than the first key frame.
  FramePtr chosen;
  std::int64_t chosen_us = 0;
  for (;;) {
    auto next = (*in)->next_frame();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    auto& [frame, us] = **next;
    // The first frame after the seek is the candidate to beat. If it already lies at or after the
    // middle, no later frame can be nearer.
    if (!chosen) {
      chosen = std::move(frame);
      chosen_us = us;
      if (us >= middle_us) break;
      continue;
    }
    // With the middle at 5.0 s and the first key frame at 4.0 s, a key frame at 5.5 s wins, while
    // the walk ends at 6.0 s: a tie keeps the earlier one. Before the middle the left side is
    // negative, so the walk goes on.
    if (us - middle_us >= middle_us - chosen_us) break;
    if (frame->key_frame) {
      chosen = std::move(frame);
      break;
    }
  }
  if (!chosen) return std::unexpected(std::string("no frame in the video"));
  return jpeg_of(*chosen, static_cast<int>(width), height);
}

}  // namespace tvl::media
