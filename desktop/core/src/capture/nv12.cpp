#include "capture/nv12.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TVL_NV12_AVX2 1
#endif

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

// BT.601 limited-range coefficients from full-range RGB in 1/2^15 steps (luma scaled by 219/255,
// chroma by 224/255), the precision swscale uses.
constexpr int kShift = 15;
constexpr std::int32_t kYr = 8414, kYg = 16519, kYb = 3208;
constexpr std::int32_t kUr = -4857, kUg = -9535, kUb = 14392;
constexpr std::int32_t kVr = 14392, kVg = -12052, kVb = -2340;
constexpr std::int32_t kYBias = (16 << kShift) + (1 << (kShift - 1));
// A chroma sample sums two pixels across and four weighted rows (1+3+3+1): 16 times one pixel.
constexpr int kChromaShift = kShift + 4;
constexpr std::int32_t kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));
// Rows of chroma sums kept: the four source rows one chroma row reads.
constexpr std::size_t kChromaRows = 4;

// One BGRA pixel as a little-endian word: a plain load the compiler widens into vectors.
std::uint32_t pixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
std::int32_t blue(std::uint32_t px) { return static_cast<std::int32_t>(px & 0xff); }
std::int32_t green(std::uint32_t px) { return static_cast<std::int32_t>((px >> 8) & 0xff); }
std::int32_t red(std::uint32_t px) { return static_cast<std::int32_t>((px >> 16) & 0xff); }

// Luma of pixels [from, width) and the interleaved U, V sums of pairs [from / 2, ...) of one row;
// an odd last pixel pairs with itself.
void row_scalar(const std::uint8_t* __restrict src, std::uint8_t* __restrict y, std::int32_t* __restrict uv,
                std::uint32_t from, std::uint32_t width) {
  for (std::uint32_t x = from; x < width; ++x) {
    std::uint32_t px = pixel(src + 4 * x);
    y[x] = static_cast<std::uint8_t>((kYr * red(px) + kYg * green(px) + kYb * blue(px) + kYBias) >> kShift);
  }
  for (std::uint32_t x = from; x < width; x += 2) {
    std::uint32_t a = pixel(src + 4 * x), b = x + 1 < width ? pixel(src + 4 * x + 4) : a;
    std::int32_t bl = blue(a) + blue(b), g = green(a) + green(b), r = red(a) + red(b);
    uv[x] = kUr * r + kUg * g + kUb * bl;
    uv[x + 1] = kVr * r + kVg * g + kVb * bl;
  }
}

#if defined(__SSE2__)
// The same for the first whole groups of eight pixels, with 16-bit multiply-adds; answers how many
// pixels it did.
std::uint32_t row_sse2(const std::uint8_t* __restrict src, std::uint8_t* __restrict y, std::int32_t* __restrict uv,
                       std::uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cy = _mm_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
  const __m128i cu = _mm_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
  const __m128i cv = _mm_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
  const __m128i bias = _mm_set1_epi32(kYBias);
  // Adds each even 32-bit lane to the odd one after it, across two registers: four sums.
  auto pair_sums = [](__m128i m0, __m128i m1) {
    __m128 a = _mm_castsi128_ps(m0), b = _mm_castsi128_ps(m1);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
  };
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
    __m128i p01 = _mm_unpacklo_epi8(a, zero), p23 = _mm_unpackhi_epi8(a, zero);
    __m128i p45 = _mm_unpacklo_epi8(b, zero), p67 = _mm_unpackhi_epi8(b, zero);
    __m128i y0 = pair_sums(_mm_madd_epi16(p01, cy), _mm_madd_epi16(p23, cy));
    __m128i y1 = pair_sums(_mm_madd_epi16(p45, cy), _mm_madd_epi16(p67, cy));
    y0 = _mm_srai_epi32(_mm_add_epi32(y0, bias), kShift);
    y1 = _mm_srai_epi32(_mm_add_epi32(y1, bias), kShift);
    __m128i y16 = _mm_packs_epi32(y0, y1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(y16, y16));
    // Pixel pairs summed channel by channel: pairs 0, 1 and pairs 2, 3.
    __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
    __m128i s1 = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
    __m128i u = pair_sums(_mm_madd_epi16(s0, cu), _mm_madd_epi16(s1, cu));
    __m128i v = pair_sums(_mm_madd_epi16(s0, cv), _mm_madd_epi16(s1, cv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), _mm_unpacklo_epi32(u, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x + 4), _mm_unpackhi_epi32(u, v));
  }
  return x;
}
#endif

#if defined(TVL_NV12_AVX2)
// The same as row_sse2 for groups of sixteen pixels on processors with AVX2 (most x86-64 ones made
// since 2013), chosen when the program runs. Each 128-bit half works as row_sse2 does on
// every other group of four pixels, so the luma bytes are put back in order before the store; the
// chroma sums come out in order.
// Adds each even 32-bit lane to the odd one after it, per 128-bit half across two registers.
__attribute__((target("avx2"))) inline __m256i pair_sums_avx2(__m256i m0, __m256i m1) {
  __m256 a = _mm256_castsi256_ps(m0), b = _mm256_castsi256_ps(m1);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

__attribute__((target("avx2"))) std::uint32_t row_avx2(const std::uint8_t* __restrict src, std::uint8_t* __restrict y,
                                                       std::int32_t* __restrict uv, std::uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cy = _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
  const __m256i cu = _mm256_setr_epi16(kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0, kUb, kUg, kUr, 0);
  const __m256i cv = _mm256_setr_epi16(kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0, kVb, kVg, kVr, 0);
  const __m256i bias = _mm256_set1_epi32(kYBias);
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
    // Halves: pixels 0, 1 | 4, 5 and 2, 3 | 6, 7 of each group of eight.
    __m256i pa_lo = _mm256_unpacklo_epi8(a, zero), pa_hi = _mm256_unpackhi_epi8(a, zero);
    __m256i pb_lo = _mm256_unpacklo_epi8(b, zero), pb_hi = _mm256_unpackhi_epi8(b, zero);
    __m256i y0 = pair_sums_avx2(_mm256_madd_epi16(pa_lo, cy), _mm256_madd_epi16(pa_hi, cy));  // pixels 0..7
    __m256i y1 = pair_sums_avx2(_mm256_madd_epi16(pb_lo, cy), _mm256_madd_epi16(pb_hi, cy));  // pixels 8..15
    y0 = _mm256_srai_epi32(_mm256_add_epi32(y0, bias), kShift);
    y1 = _mm256_srai_epi32(_mm256_add_epi32(y1, bias), kShift);
    // Packing works per half: 0..3, 8..11 | 4..7, 12..15, put back in order.
    __m256i y16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), _MM_SHUFFLE(3, 1, 2, 0));
    __m256i y8 = _mm256_packus_epi16(y16, y16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                     _mm_unpacklo_epi64(_mm256_castsi256_si128(y8), _mm256_extracti128_si256(y8, 1)));
    // Pixel pairs summed channel by channel: pairs 0, 1 | 2, 3 and 4, 5 | 6, 7.
    __m256i s0 = _mm256_add_epi16(_mm256_unpacklo_epi64(pa_lo, pa_hi), _mm256_unpackhi_epi64(pa_lo, pa_hi));
    __m256i s1 = _mm256_add_epi16(_mm256_unpacklo_epi64(pb_lo, pb_hi), _mm256_unpackhi_epi64(pb_lo, pb_hi));
    // Pairs 0, 1, 4, 5 | 2, 3, 6, 7.
    __m256i u = pair_sums_avx2(_mm256_madd_epi16(s0, cu), _mm256_madd_epi16(s1, cu));
    __m256i v = pair_sums_avx2(_mm256_madd_epi16(s0, cv), _mm256_madd_epi16(s1, cv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm256_unpacklo_epi32(u, v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x + 8), _mm256_unpackhi_epi32(u, v));
  }
  return x;
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

void convert_row(const std::uint8_t* src, std::uint8_t* y, std::int32_t* uv, std::uint32_t width) {
  std::uint32_t done = 0;
#if defined(TVL_NV12_AVX2)
  if (has_avx2()) done = row_avx2(src, y, uv, width);
#endif
#if defined(__SSE2__)
  done += row_sse2(src + 4 * done, y + done, uv + done, width - done);
#endif
  row_scalar(src, y, uv, done, width);
}

// One interleaved UV row from the sums of four source rows, weighted 1:3:3:1; a plain loop the
// compiler vectorises, in an AVX2 version as well where the processor has it.
#if defined(TVL_NV12_AVX2)
__attribute__((target_clones("avx2", "default")))
#endif
void uv_row(const std::int32_t* __restrict s0, const std::int32_t* __restrict s1, const std::int32_t* __restrict s2,
            const std::int32_t* __restrict s3, std::uint8_t* __restrict dst, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    dst[i] = static_cast<std::uint8_t>((s0[i] + 3 * (s1[i] + s2[i]) + s3[i] + kChromaBias) >> kChromaShift);
}
}  // namespace

void bgra_to_nv12(const std::uint8_t* bgra, std::uint32_t stride, Size size, std::uint8_t* y_plane,
                  std::uint32_t y_stride, std::uint8_t* uv_plane, std::uint32_t uv_stride) {
  if (size.width == 0 || size.height == 0) return;
  const std::uint32_t cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
  const std::int64_t last = size.height - 1;
  // Chroma sums of the last four source rows, by row number modulo four.
  std::vector<std::int32_t> sums(kChromaRows * 2 * cw);
  auto sums_of = [&](std::int64_t row) {
    return sums.data() + (std::clamp<std::int64_t>(row, 0, last) % kChromaRows) * 2 * cw;
  };
  std::uint32_t next_uv = 0;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint8_t* src = bgra + std::size_t{y} * stride;
    convert_row(src, y_plane + std::size_t{y} * y_stride, sums_of(y), size.width);
    // Chroma row j reads source rows 2j-1 .. 2j+2: written once the last of them is in.
    for (; next_uv < ch && std::min<std::int64_t>(2 * std::int64_t{next_uv} + 2, last) <= y; ++next_uv) {
      std::int64_t r = 2 * std::int64_t{next_uv};
      uv_row(sums_of(r - 1), sums_of(r), sums_of(r + 1), sums_of(r + 2), uv_plane + std::size_t{next_uv} * uv_stride,
             2 * cw);
    }
  }
}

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
  direct_ = static_cast<std::uint32_t>(dw) == content.width && static_cast<std::uint32_t>(dh) == content.height;
  if (direct_) return;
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
  std::uint8_t* dst[2] = {out.data[0] + top * out.linesize[0] + left, out.data[1] + (top / 2) * out.linesize[1] + left};
  int dst_stride[2] = {out.linesize[0], out.linesize[1]};
  if (direct_) {
    bgra_to_nv12(bgra, stride, content_, dst[0], static_cast<std::uint32_t>(dst_stride[0]), dst[1],
                 static_cast<std::uint32_t>(dst_stride[1]));
    return;
  }
  if (!sws_) return;
  const std::uint8_t* src[1] = {bgra};
  int src_stride[1] = {static_cast<int>(stride)};
  sws_scale(sws_, src, src_stride, 0, static_cast<int>(content_.height), dst, dst_stride);
}

}  // namespace tvl::capture
