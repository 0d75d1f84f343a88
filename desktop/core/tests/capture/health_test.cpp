// The recorder's state from what the live-game task observes, its texts, the shared statistics,
// the start error texts and the segment-closed line.
#include <gtest/gtest.h>

#include "capture/health.hpp"
#include "capture/shared.hpp"
#include "support/case_name.hpp"

namespace tvl::capture {
namespace {

// One table row: the name is the test's label, the input is what the live-game task observed, and
// expected is the one state that input must give.
struct HealthCase {
  const char* name;
  HealthInput in;
  RecorderState expected;
};

// An input with the game present and the recorder armed for 100 s, well past the 45 s grace tested
// below. The initializer is positional, so a reordered HealthInput would silently change what each
// case means.
HealthInput alive(std::int64_t stall_s, double fps, std::optional<std::string> error = std::nullopt, bool fullscreen = false) {
  return HealthInput{true, 100, std::move(error), stall_s, fps, true, true, fullscreen};
}
// An input with the game not there. Stall and rate are zero, leaving only the armed time and the
// start error to decide between Armed and an error.
HealthInput gone(std::int64_t armed_s, std::optional<std::string> error = std::nullopt) {
  return HealthInput{true, armed_s, std::move(error), 0, 0, true, false, false};
}

class Health : public testing::TestWithParam<HealthCase> {};
TEST_P(Health, FirstMatchingRowWins) { EXPECT_EQ(capture_health(GetParam().in), GetParam().expected); }
// The rows pin both sides of the limits. With a rate of 0, a stall of 2 s still reads as capturing
// at 1 fps, 10 s as armed and 15 s or more as an error. A missing game is tolerated at 44 s and
// reported at 45 s. Error texts that start with "encoder" give the encoder error; an unknown text
// leaves noFrames.
INSTANTIATE_TEST_SUITE_P(
    Table, Health,
    testing::Values(
        HealthCase{"no video", HealthInput{true, 0, {}, 0, 30, false, true, false}, rec::Off{}},
        HealthCase{"not armed", HealthInput{false, 0, {}, 0, 30, true, true, false}, rec::Waiting{}},
        HealthCase{"capturing rounds", alive(0, 29.6), rec::Capturing{30}},
        HealthCase{"half away from zero", alive(5, 29.5), rec::Capturing{30}},
        HealthCase{"fresh start no rate", alive(2, 0), rec::Capturing{1}},
        HealthCase{"slow start armed", alive(10, 0), rec::Armed{}},
        HealthCase{"slow start with error", alive(10, 0, "encoder: 0x1 broken"), rec::Error{"encoder"}},
        HealthCase{"stalled", alive(15, 30), rec::Error{"noFrames"}},
        HealthCase{"stalled fullscreen", alive(15, 30, std::nullopt, true), rec::Error{"fullscreen"}},
        HealthCase{"stalled encoder", alive(20, 0, "encoder finish: disk full"), rec::Error{"encoder"}},
        HealthCase{"stalled other error", alive(20, 0, "something else"), rec::Error{"noFrames"}},
        HealthCase{"gone, grace", gone(44, "game window not found"), rec::Armed{}},
        HealthCase{"gone, no window", gone(45, "game window not found"), rec::Error{"noWindow"}},
        HealthCase{"gone, no error", gone(45), rec::Error{"noWindow"}},
        HealthCase{"gone, moments only", gone(45, CaptureStartError::failed("moments only").text()), rec::Error{"encoder"}}),
    test::NameOfCase{});

TEST(StatusText, EveryState) {
  EXPECT_EQ(status_text(rec::Off{}), "off");
  EXPECT_EQ(status_text(rec::Waiting{}), "waiting for a game");
  EXPECT_EQ(status_text(rec::Armed{}), "armed");
  EXPECT_EQ(status_text(rec::Capturing{30}), "capturing at 30 fps");
  // The error code goes into the text unchanged, so a renamed code also changes what is shown.
  EXPECT_EQ(status_text(rec::Error{"noWindow"}), "error: noWindow");
  EXPECT_EQ(CaptureStartError::window_not_found().text(), "game window not found");
  EXPECT_EQ(CaptureStartError::failed("no device").text(), "capture failed to start: no device");
}

TEST(RecorderStatsCopy, EmptyThenCounted) {
  RecorderShared shared;
  EXPECT_EQ(recorder_stats(shared), RecorderStats{});
  shared.frames_arrived = 9;
  shared.frames_taken = 7;
  shared.slots = 8;
  shared.frames_failed = 1;
  // Width and height share one 64-bit value, width in the upper 32 bits and height in the lower,
  // and are unpacked into Size{1918, 1080} below.
  shared.capture_size = (std::uint64_t{1918} << 32) | 1080;
  shared.holes.set({Hole{1, 2}, Hole{3, 4}});
  shared.holes_ms = 2;
  // One call must update both the closed-segment count, the fifth statistic below, and the segment
  // list checked last.
  add_closed_segment(shared, Segment{"/r/1/seg-1.mp4", 10, 20});
  EXPECT_EQ(recorder_stats(shared), (RecorderStats{9, 7, 8, 1, 1, 2, 2, Size{1918, 1080}}));
  EXPECT_EQ(shared.segments.get().size(), 1u);
}

TEST(SegmentClosedLine, GameFromTheFolderNumberFromTheName) {
  // The parent folder 7712 gives the game id and seg-3 gives the segment number.
  EXPECT_EQ(segment_closed_line("/data/recordings/7712/seg-3.mp4", 100, 20'100, 600, 30, 590),
            "segment closed game_id=7712 seg=3 start_ms=100 end_ms=20100 frames=600 fps=30 taken=590");
  // A bare file name has neither a numbered folder nor a seg number; both become 0 and the line is
  // still written.
  EXPECT_EQ(segment_closed_line("clip.mp4", 1, 2, 0, 0, 0),
            "segment closed game_id=0 seg=0 start_ms=1 end_ms=2 frames=0 fps=0 taken=0");
}

// The bound is about 1.7 trillion, so a clock counting in seconds, near 1.7 billion, would fail.
TEST(WallClock, AfterTheEpochInMilliseconds) { EXPECT_GT(wall_clock_ms(), 1'700'000'000'000); }

}  // namespace
}  // namespace tvl::capture
