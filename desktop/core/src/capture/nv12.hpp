#pragma once
// NV12 frames of the recording's output size: a bounded pool (the encoder's back-pressure shows
// as an empty pool, never as a wait) and the BGRA -> NV12 conversion onto a black letterbox canvas.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pace.hpp"

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace tvl::capture {

struct FrameDeleter {
  void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// One NV12 frame lent out of a pool; it goes back when the last holder lets go.
using Nv12Frame = std::shared_ptr<AVFrame>;

class Nv12Pool : public std::enable_shared_from_this<Nv12Pool> {
 public:
  static constexpr std::size_t kInitial = 4;
  static constexpr std::size_t kMaximum = 24;

  // A pool of `size` frames: `kInitial` made now, more up to `kMaximum` on demand.
  static std::expected<std::shared_ptr<Nv12Pool>, std::string> create(Size size);

  // A free frame, or null when all `kMaximum` are lent out. Its content is what it last held.
  Nv12Frame take();
  std::size_t made() const;

 private:
  explicit Nv12Pool(Size size) : size_(size) {}
  FramePtr make_frame() const;
  void give_back(AVFrame* f);

  Size size_;
  mutable std::mutex mutex_;  // guards free_ and made_
  std::vector<FramePtr> free_;
  std::size_t made_ = 0;
};

// Converts BGRA pictures of one content size into NV12 frames of the output size, scaled to fit
// and centred on black bars. Remade when the content size changes.
class Nv12Converter {
 public:
  Nv12Converter(Size content, Size out);
  ~Nv12Converter();
  Nv12Converter(const Nv12Converter&) = delete;
  Nv12Converter& operator=(const Nv12Converter&) = delete;

  bool valid() const { return direct_ || sws_ != nullptr; }
  Size content() const { return content_; }
  // Writes the picture (rows of `stride` bytes) into `out`, bars included.
  void convert(const std::uint8_t* bgra, std::uint32_t stride, AVFrame& out) const;

 private:
  Size content_;
  Size out_;
  Rect dest_;  // the letterbox rectangle, aligned to even pixels for the chroma planes
  SwsContext* sws_ = nullptr;  // only when the picture is scaled; otherwise our own row converter
  bool direct_ = false;
};

// BGRA rows of `size` into NV12 planes of the same size, without scaling: BT.601 limited range
// from full-range RGB, chroma the mean of each pixel pair across rows weighted 1:3:3:1 (the edge
// row or column repeated), as the swscale path gives. Plain loops the compiler vectorises.
void bgra_to_nv12(const std::uint8_t* bgra, std::uint32_t stride, Size size, std::uint8_t* y_plane,
                  std::uint32_t y_stride, std::uint8_t* uv_plane, std::uint32_t uv_stride);

// Fills an NV12 frame with black (Y 16, U and V 128).
void paint_black(AVFrame& f);

}  // namespace tvl::capture
