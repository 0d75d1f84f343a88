/*
 * Encodes painted frames into a real H.264 segment file and labels each frame with its wall time.
 * The encoder is opened first because the file needs its stream parameters; then each frame is
 * painted, encoded, written and labelled in turn. Setup and encoding failures throw.
 */
#include "support/labelled_segment.hpp"

#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace tvl::test {

namespace {

constexpr media::Size kSize{320, 180};
constexpr std::uint32_t kBitrate = 500'000;

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A grey NV12 picture whose brightness moves with `n`, so no two frames are alike.
void paint(AVFrame& f, std::uint32_t n) {
  // Rows are reached through linesize, which may be wider than the picture. Values wrap at 256:
  // frame 1 at x = 250 gives 257, stored as 1.
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) f.data[0][y * f.linesize[0] + x] = static_cast<std::uint8_t>((n * 7 + x) & 0xff);
  // NV12 keeps U and V interleaved in one plane of half height; 128 is neutral, hence grey.
  for (int y = 0; y < f.height / 2; ++y)
    for (int x = 0; x < f.width; ++x) f.data[1][y * f.linesize[1] + x] = 128;
}

}  // namespace

// Integer division rounds down to whole milliseconds; frame kSegmentFps falls exactly 1000 ms
// after the start.
std::int64_t frame_label(std::int64_t start_ms, std::uint32_t n) { return start_ms + n * 1000 / kSegmentFps; }

std::unique_ptr<media::SegmentFile> open_segment(const std::filesystem::path& path, std::uint32_t frames,
                                                 std::int64_t start_ms) {
  auto encoder = media::H264Encoder::open({kSize, kSegmentFps, kBitrate, kSegmentFps});
  if (!encoder) throw std::runtime_error("encoder: " + encoder.error());
  auto params = (*encoder)->parameters();
  auto file = media::SegmentFile::open(path, *params, kSegmentFps, kSegmentFps);
  if (!file) throw std::runtime_error("segment file: " + file.error());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_NV12;
  frame->width = static_cast<int>(kSize.width);
  frame->height = static_cast<int>(kSize.height);
  // The buffer is sized from the format, width and height, so those must be set before this call.
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("no frame");
  std::vector<media::PacketPtr> packets;
  for (std::uint32_t n = 0; n < frames; ++n) {
    paint(*frame, n);
    packets.clear();
    // The frame number serves as the timestamp, and the flag is true at frame 0 and then every two
    // seconds of video.
    if (auto sent = (*encoder)->encode(*frame, n, n % (2 * kSegmentFps) == 0, packets); !sent)
      throw std::runtime_error("encode: " + sent.error());
    // A write that fails (a full disk) is passed over, as the recorder goes on.
    for (auto& p : packets) (void)(*file)->write(*p, 1);
    (*file)->label({start_ms, frame_label(start_ms, n)});
  }
  // Handed over still open, so the caller decides when the segment ends.
  return std::move(*file);
}

}  // namespace tvl::test
