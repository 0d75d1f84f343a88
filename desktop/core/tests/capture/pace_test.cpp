// Output size, letterbox placement, frame admission and slot indexes of the GPU path, and the
// NV12 canvas with its black bars, and our BGRA -> NV12 row converter against swscale's output.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "capture/nv12.hpp"
#include "capture/pace.hpp"
#include "support/case_name.hpp"

namespace tvl::capture {
namespace {

// A fresh pacer with an interval of 33,333,333 ns, no due time and no measured average.
Pacing pacing_at_30() {
  Pacing p;
  p.interval = frame_interval_ns(30);
  return p;
}

// The wanted rectangle is given by its edges, left, top, right and bottom, not by a width and
// height.
struct BoxCase {
  std::string name;
  Size source;
  Size out;
  Rect want;
};

class Letterbox : public testing::TestWithParam<BoxCase> {};

TEST_P(Letterbox, PlacesThePictureCentred) {
  const auto& c = GetParam();
  EXPECT_EQ(letterbox(c.source, c.out), c.want);
}

// 1600x1200 scaled to the height of 720 is 960 wide, which leaves (1280 - 960) / 2 = 160 on each
// side, so the picture spans 160 to 1120. 2560x720 scales to 1280x360 and spans rows 180 to 540.
INSTANTIATE_TEST_SUITE_P(
    Cases, Letterbox,
    testing::Values(BoxCase{"full hd fills 720p", {1920, 1080}, {1280, 720}, {0, 0, 1280, 720}},
                    BoxCase{"4:3 gets bars left and right", {1600, 1200}, {1280, 720}, {160, 0, 1120, 720}},
                    BoxCase{"wide gets bars above and below", {2560, 720}, {1280, 720}, {0, 180, 1280, 540}},
                    BoxCase{"small source is scaled up", {640, 360}, {1280, 720}, {0, 0, 1280, 720}}),
    test::NameOfCase{});

TEST(OutputSize, IsSixteenByNineRoundedDownToEven) {
  EXPECT_EQ(output_size(1080), (Size{1920, 1080}));
  EXPECT_EQ(output_size(720), (Size{1280, 720}));
  EXPECT_EQ(output_size(540), (Size{960, 540}));
  EXPECT_EQ(frame_interval_ns(30), 33'333'333u);
  // A rate of 0 gives the interval of 1 fps instead of a division by zero.
  EXPECT_EQ(frame_interval_ns(0), 1'000'000'000u);
}

TEST(Pacing, FirstFrameIsTakenAndEarlyFramesAreNot) {
  auto p = pacing_at_30();
  ASSERT_TRUE(p.admit(0));
  // Admitting a frame does not use up its turn; only taken() moves the due time, here to one
  // interval after 0.
  p.taken(0);
  EXPECT_EQ(*p.next_due, 33'333'333u);
  // Without a measured average the slack is 2 ms: 2 ms early is taken, more is not.
  EXPECT_FALSE(p.admit(10'000'000));
  // Each boundary check uses a new pacer, because admit() also measures the gaps between frames
  // and would change the slack. 33,333,333 less 2,000,000 is 31,333,333, the earliest time
  // admitted.
  auto q = pacing_at_30();
  q.next_due = 33'333'333;
  EXPECT_TRUE(q.admit(31'333'333));
  auto r = pacing_at_30();
  r.next_due = 33'333'333;
  EXPECT_FALSE(r.admit(31'333'332));
}

TEST(Pacing, SlackFollowsTheAverageBetweenTwoMsAndHalfTheInterval) {
  struct Case {
    std::uint64_t average, want;
  };
  // The slack is half the average, held within its limits: 3,999,999 halves to just under 2 ms and
  // is raised to it, 16 ms gives 8 ms, and 50 ms would give 25 ms but stops at half the interval,
  // 16,666,666 ns.
  for (auto c : std::vector<Case>{{0, 2'000'000}, {3'999'999, 2'000'000}, {16'000'000, 8'000'000},
                                  {50'000'000, 16'666'666}}) {
    auto p = pacing_at_30();
    p.average = c.average;
    EXPECT_EQ(p.slack(), c.want) << c.average;
  }
}

TEST(Pacing, GapsOfFourIntervalsOrNoneLeaveTheAverage) {
  auto p = pacing_at_30();
  p.admit(0);
  p.admit(10'000'000);
  // The first measured gap becomes the average as it is, with no earlier value to blend in.
  EXPECT_EQ(p.average, 10'000'000u);
  // A gap of exactly four intervals is already too long to count, so a pause does not distort the
  // average. The repeated time after it makes a gap of zero, which is ignored too.
  p.admit(10'000'000 + 4 * p.interval);
  EXPECT_EQ(p.average, 10'000'000u);
  p.admit(10'000'000 + 4 * p.interval);
  EXPECT_EQ(p.average, 10'000'000u);
  p.admit(28'000'000 + 4 * p.interval);
  // The gap is 18 ms, measured from the last frame seen even though its own gap was ignored. A new
  // gap weighs one eighth: (18 + 7 * 10) / 8 = 11 ms.
  EXPECT_EQ(p.average, (18'000'000u + 7 * 10'000'000u) / 8);
}

TEST(Pacing, FramesEveryTenMsAtThirtyAreTakenAboutOneInThree) {
  auto p = pacing_at_30();
  int taken = 0;
  // Three seconds at 10 ms steps offer 300 frames, of which one in three is 100.
  for (std::uint64_t t = 0; t < 3'000'000'000; t += 10'000'000)
    if (p.admit(t)) {
      p.taken(t);
      ++taken;
    }
  EXPECT_NEAR(taken, 100, 10);
}

TEST(SlotIndex, NearestSlotNeverBeforeTheFirstFree) {
  constexpr std::int64_t slot = 1'000'000'000 / 30;
  EXPECT_EQ(slot_index(0, 5 * slot, 30), 0u);
  EXPECT_EQ(slot_index(10, 416'666'667, 30), 13u);  // 12.5 slots: halves round up
  EXPECT_EQ(slot_index(10, slot * 4, 30), 10u);       // never back onto a written slot
  // A time before the start gives the first free slot and must not wrap round to a huge unsigned
  // index.
  EXPECT_EQ(slot_index(3, -5, 30), 3u);
}

TEST(Nv12, LetterboxCanvasHasBlackBarsAndThePictureInside) {
  auto pool = Nv12Pool::create({1280, 720});
  ASSERT_TRUE(pool);
  auto frame = (*pool)->take();
  ASSERT_TRUE(frame);
  // White shows up clearly against the black bars. The 4:3 source covers columns 160 to 1119 of
  // the canvas.
  std::vector<std::uint8_t> white(1600 * 1200 * 4, 0xff);
  Nv12Converter conv({1600, 1200}, {1280, 720});
  ASSERT_TRUE(conv.valid());
  conv.convert(white.data(), 1600 * 4, *frame);
  // Rows are found through linesize, which may be larger than the picture's width.
  auto y = [&](int x, int row) { return frame->data[0][row * frame->linesize[0] + x]; };
  // NV12 stores one U and V pair for each block of two by two pixels. Halving the row and clearing
  // the lowest bit of x finds the U byte of the pair that covers the pixel.
  auto uv = [&](int x, int row) { return frame->data[1][(row / 2) * frame->linesize[1] + (x & ~1)]; };
  // The top, middle and bottom rows are checked on both sides of each bar's edge. Black is 16 in
  // video range and 128 is neutral chroma, so a canvas cleared to zeros would fail.
  for (int row : {0, 360, 719}) {
    EXPECT_EQ(y(0, row), 16);
    EXPECT_EQ(y(159, row), 16);
    EXPECT_EQ(y(1120, row), 16);
    EXPECT_EQ(y(1279, row), 16);
    EXPECT_GE(y(160, row), 230);
    EXPECT_GE(y(1119, row), 230);
    EXPECT_EQ(uv(0, row), 128);
    EXPECT_NEAR(uv(640, row), 128, 2);
  }
}

TEST(Nv12, PoolLendsAtMostTwentyFourAndTakesThemBack) {
  auto pool = Nv12Pool::create({128, 72});
  ASSERT_TRUE(pool);
  // The pool starts with fewer frames than it may lend and makes more on demand; an empty result
  // from take() is what ends the loop below.
  EXPECT_EQ((*pool)->made(), Nv12Pool::kInitial);
  std::vector<Nv12Frame> lent;
  while (auto f = (*pool)->take()) lent.push_back(f);
  EXPECT_EQ(lent.size(), Nv12Pool::kMaximum);
  // Dropping the last holder of a frame returns it to the pool, so one more can be lent.
  lent.pop_back();
  EXPECT_TRUE((*pool)->take());
}

// A BGRA picture with rows padded past its width, so a converter reading beyond a row shows.
struct Picture {
  enum class Kind { noise, edges, flat };
  Size size;
  std::uint32_t stride;
  std::vector<std::uint8_t> bytes;

  // Members are set in their declared order, and bytes needs the stride, so the stride must stay
  // declared before it. The 12 extra bytes per row are three pixels of padding.
  Picture(Size s, Kind kind) : size(s), stride(s.width * 4 + 12), bytes(std::size_t{stride} * s.height) {
    // A fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < stride; ++x) {
        auto& b = bytes[std::size_t{y} * stride + x];
        if (x >= s.width * 4) {
          b = static_cast<std::uint8_t>(rng());  // padding: must never reach the output
        } else if (kind == Kind::noise) {
          b = static_cast<std::uint8_t>(rng());
        } else if (kind == Kind::edges) {
          // Hard steps of saturated colour one pixel apart, across and down.
          bool on = ((x / 4) % 3 == 0) != ((y % 5) < 2);
          // x % 4 is the channel in B, G, R, A order. The bright pixels have everything but green
          // at 255, the dark ones everything but blue at 40, so neighbours differ strongly in both
          // brightness and colour.
          b = on ? (x % 4 == 1 ? 0 : 255) : (x % 4 == 0 ? 0 : 40);
        } else {
          b = std::array<std::uint8_t, 4>{30, 200, 120, 255}[x % 4];
        }
      }
  }
};

// Tightly packed NV12 planes. The initializers build on the members before them, so the order
// matters. A 45-pixel row needs 23 chroma pairs, or 46 bytes, and 21 rows need 11 chroma rows.
struct Planes {
  Size size;
  std::uint32_t chroma_width = (size.width + 1) / 2 * 2;
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(std::size_t{size.width} * size.height);
  std::vector<std::uint8_t> uv = std::vector<std::uint8_t>(std::size_t{chroma_width} * ((size.height + 1) / 2));
};

// What the converter gave before it had a row converter of its own: swscale, unscaled.
Planes swscale_reference(const Picture& pic) {
  Planes out{pic.size};
  // Source and target sizes are equal, so only the colour conversion and the chroma averaging
  // affect the result.
  SwsContext* sws = sws_getContext(static_cast<int>(pic.size.width), static_cast<int>(pic.size.height), AV_PIX_FMT_BGRA,
                                   static_cast<int>(pic.size.width), static_cast<int>(pic.size.height), AV_PIX_FMT_NV12,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  const std::uint8_t* src[1] = {pic.bytes.data()};
  int src_stride[1] = {static_cast<int>(pic.stride)};
  std::uint8_t* dst[2] = {out.y.data(), out.uv.data()};
  int dst_stride[2] = {static_cast<int>(pic.size.width), static_cast<int>(out.chroma_width)};
  sws_scale(sws, src, src_stride, 0, static_cast<int>(pic.size.height), dst, dst_stride);
  sws_freeContext(sws);
  return out;
}

// Walks the length of the first buffer, so the second must be at least as long.
int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
  return most;
}

struct RowCase {
  std::string name;
  Size size;
  Picture::Kind kind;
};

class Nv12Rows : public testing::TestWithParam<RowCase> {};

// Odd sizes are checked on a flat picture only: there swscale spreads the chroma rows over the
// whole height and reads past the last pixel of a row, where ours repeats the edge.
TEST_P(Nv12Rows, MatchSwscaleWithinOnePerSample) {
  Picture pic(GetParam().size, GetParam().kind);
  Planes want = swscale_reference(pic);
  if (pic.size.width % 2) {
    // swscale's last chroma column mixes in a pixel past the row: the flat colour is what belongs there.
    for (std::size_t row = 0; row < want.uv.size(); row += want.chroma_width)
      std::memcpy(&want.uv[row + want.chroma_width - 2], &want.uv[row], 2);
  }
  Planes got{pic.size};
  // The source stride includes the padding, and the chroma stride is the even-rounded width, which
  // differs from the luma stride when the width is odd.
  bgra_to_nv12(pic.bytes.data(), pic.stride, pic.size, got.y.data(), pic.size.width, got.uv.data(), got.chroma_width);
  // One step of difference is allowed for rounding; the noise and edge pictures would expose a
  // wrong coefficient or a misplaced chroma sample.
  EXPECT_LE(largest_difference(got.y, want.y), 1);
  EXPECT_LE(largest_difference(got.uv, want.uv), 1);
}

// A width of 46 leaves six pixels after five groups of eight, and three by three has no full group
// at all, so the end of a row is tested as well as its middle.
INSTANTIATE_TEST_SUITE_P(Nv12, Nv12Rows,
                         testing::Values(RowCase{"720p noise", {1280, 720}, Picture::Kind::noise},
                                         RowCase{"720p edges", {1280, 720}, Picture::Kind::edges},
                                         RowCase{"small noise", {8, 8}, Picture::Kind::noise},
                                         RowCase{"width not a multiple of eight", {46, 20}, Picture::Kind::edges},
                                         RowCase{"odd width", {45, 20}, Picture::Kind::flat},
                                         RowCase{"odd height", {46, 21}, Picture::Kind::flat},
                                         RowCase{"three by three", {3, 3}, Picture::Kind::flat}),
                         test::NameOfCase{});

TEST(Nv12, PictureOfTheOutputSizeFillsTheFrameAsSwscaleWould) {
  Picture pic({1280, 720}, Picture::Kind::noise);
  Planes want = swscale_reference(pic);
  auto pool = Nv12Pool::create({1280, 720});
  ASSERT_TRUE(pool);
  auto frame = (*pool)->take();
  ASSERT_TRUE(frame);
  // Equal sizes leave no bars, so the whole frame can be compared with the reference.
  Nv12Converter conv({1280, 720}, {1280, 720});
  ASSERT_TRUE(conv.valid());
  conv.convert(pic.bytes.data(), pic.stride, *frame);
  Planes got{pic.size};
  for (int row = 0; row < 720; ++row) {
    std::memcpy(got.y.data() + row * 1280, frame->data[0] + row * frame->linesize[0], 1280);
    // Chroma has half as many rows, so it is copied on even rows only; 640 pairs make the same
    // 1280 bytes as a luma row.
    if (row % 2 == 0) std::memcpy(got.uv.data() + row / 2 * 1280, frame->data[1] + row / 2 * frame->linesize[1], 1280);
  }
  EXPECT_LE(largest_difference(got.y, want.y), 1);
  EXPECT_LE(largest_difference(got.uv, want.uv), 1);
}

}  // namespace
}  // namespace tvl::capture
