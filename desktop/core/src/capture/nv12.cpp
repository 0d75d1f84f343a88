#include "capture/nv12.hpp"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tvl::capture {

namespace {
constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kBlackChroma = 128;
constexpr int kBufferAlign = 32;

std::int32_t even_down(std::int32_t v) { return v & ~1; }
}  // namespace

void FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }

std::expected<std::shared_ptr<Nv12Pool>, std::string> Nv12Pool::create(Size size) {
  std::shared_ptr<Nv12Pool> pool(new Nv12Pool(size));
  for (std::size_t i = 0; i < kInitial; ++i) {
    auto f = pool->make_frame();
    if (!f) return std::unexpected(std::string("no memory for NV12 frames"));
    pool->free_.push_back(std::move(f));
  }
  pool->made_ = kInitial;
  return pool;
}

FramePtr Nv12Pool::make_frame() const {
  FramePtr f(av_frame_alloc());
  if (!f) return nullptr;
  f->format = AV_PIX_FMT_NV12;
  f->width = static_cast<int>(size_.width);
  f->height = static_cast<int>(size_.height);
  if (av_frame_get_buffer(f.get(), kBufferAlign) < 0) return nullptr;
  paint_black(*f);
  return f;
}

Nv12Frame Nv12Pool::take() {
  FramePtr f;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      f = std::move(free_.back());
      free_.pop_back();
    } else if (made_ < kMaximum) {
      ++made_;
    } else {
      return nullptr;
    }
  }
  if (!f) f = make_frame();
  if (!f) {
    std::lock_guard lock(mutex_);
    --made_;
    return nullptr;
  }
  std::weak_ptr<Nv12Pool> home = weak_from_this();
  return Nv12Frame(f.release(), [home](AVFrame* raw) {
    if (auto pool = home.lock())
      pool->give_back(raw);
    else
      av_frame_free(&raw);
  });
}

std::size_t Nv12Pool::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

void Nv12Pool::give_back(AVFrame* f) {
  std::lock_guard lock(mutex_);
  free_.emplace_back(f);
}

void paint_black(AVFrame& f) {
  for (int y = 0; y < f.height; ++y) std::memset(f.data[0] + y * f.linesize[0], kBlackY, f.width);
  for (int y = 0; y < f.height / 2; ++y) std::memset(f.data[1] + y * f.linesize[1], kBlackChroma, f.width);
}

Nv12Converter::Nv12Converter(Size content, Size out) : content_(content), out_(out) {
  auto r = letterbox(content, out);
  dest_ = Rect{even_down(r.left), even_down(r.top), even_down(r.right), even_down(r.bottom)};
  int dw = dest_.right - dest_.left, dh = dest_.bottom - dest_.top;
  if (dw < 2 || dh < 2) return;
  sws_ = sws_getContext(static_cast<int>(content.width), static_cast<int>(content.height), AV_PIX_FMT_BGRA, dw, dh,
                        AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
}

Nv12Converter::~Nv12Converter() { sws_freeContext(sws_); }

void Nv12Converter::convert(const std::uint8_t* bgra, std::uint32_t stride, AVFrame& out) const {
  // Bars: only the rows and columns outside the picture are painted, so a reused frame whose
  // bars are already black costs nothing extra beyond these strips.
  int top = dest_.top, bottom = dest_.bottom, left = dest_.left, right = dest_.right;
  for (int y = 0; y < out.height; ++y) {
    auto* row = out.data[0] + y * out.linesize[0];
    if (y < top || y >= bottom) {
      std::memset(row, kBlackY, out.width);
    } else {
      std::memset(row, kBlackY, left);
      std::memset(row + right, kBlackY, out.width - right);
    }
  }
  for (int y = 0; y < out.height / 2; ++y) {
    auto* row = out.data[1] + y * out.linesize[1];
    if (y < top / 2 || y >= bottom / 2) {
      std::memset(row, kBlackChroma, out.width);
    } else {
      std::memset(row, kBlackChroma, left);
      std::memset(row + right, kBlackChroma, out.width - right);
    }
  }
  if (!sws_) return;
  const std::uint8_t* src[1] = {bgra};
  int src_stride[1] = {static_cast<int>(stride)};
  std::uint8_t* dst[2] = {out.data[0] + top * out.linesize[0] + left, out.data[1] + (top / 2) * out.linesize[1] + left};
  int dst_stride[2] = {out.linesize[0], out.linesize[1]};
  sws_scale(sws_, src, src_stride, 0, static_cast<int>(content_.height), dst, dst_stride);
}

}  // namespace tvl::capture
