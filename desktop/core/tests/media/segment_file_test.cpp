// The segment writer's file as a crash leaves it and as its finish leaves it: fragments that stay
// readable while it is open, the labels it carries, and the regular MP4 it is once closed.
#include "media/segment_close.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "media/h264.hpp"
#include "media/segment_layout.hpp"
#include "support/ffprobe.hpp"
#include "support/full_disk.hpp"
#include "support/labelled_segment.hpp"
#include "support/temp_dir.hpp"

namespace tvl::media {
namespace {

namespace fs = std::filesystem;
using test::frame_label;
using test::kSegmentFps;

constexpr std::int64_t kStart = 1'700'000'123'456;
constexpr double kFrameS = 1.0 / kSegmentFps;

// The regular form: one index, no fragments, the labels after the index.
void expect_regular(const fs::path& file, const SegmentLabels& labels) {
  auto layout = segment_layout(file);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->whole);
  EXPECT_TRUE(layout->moov);
  EXPECT_FALSE(layout->fragments);
  EXPECT_EQ(layout->labels, labels);
  EXPECT_EQ(layout->labelled, layout->size);
}

TEST(SegmentFile, FinishedItIsTheRegularMp4OfEveryFrameWithItsLabels) {
  test::TempDir dir;
  auto file = test::open_segment(dir / "seg-1.mp4", 100, kStart);
  auto done = file->finish();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (SegmentLabels{kStart, frame_label(kStart, 99)}));
  expect_regular(dir / "seg-1.mp4", *done);
  auto facts = test::probe_video(dir / "seg-1.mp4");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, "h264");
  EXPECT_EQ(facts->frames, 100u);
  EXPECT_NEAR(facts->duration_s, 100 * kFrameS, 0.001);
  EXPECT_EQ(facts->frame_rate, "30/1");
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What a crash leaves of an open segment: every whole fragment, and the labels of the last one.
// The close keeps those and gives the regular file; a fragment cut short goes.
TEST(SegmentFile, WhatACrashLeavesReadsToItsLastFragmentAndClosesRegular) {
  test::TempDir dir;
  auto file = test::open_segment(dir / "seg-1.mp4", 100, kStart);  // 3.3 s, fragments of 1 s
  const auto open = segment_layout(dir / "seg-1.mp4");
  ASSERT_TRUE(open && open->fragments && open->labels);
  EXPECT_EQ(open->labels, (SegmentLabels{kStart, frame_label(kStart, 89)}));
  for (const std::string& tail : {std::string(), std::string("\0\0\x10\0moofxx", 10)}) {
    const auto left = dir / ("seg-" + std::to_string(2 + tail.size()) + ".mp4");
    fs::copy_file(dir / "seg-1.mp4", left);
    {
      std::ofstream out(left, std::ios::binary | std::ios::app);
      out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    auto closed = close_segment_file(left);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(closed->kept_fragmented) << *closed->kept_fragmented;
    EXPECT_EQ(closed->labels, *open->labels);
    expect_regular(left, closed->labels);
    auto facts = test::probe_video(left);
    ASSERT_TRUE(facts) << left;
    EXPECT_EQ(facts->frames, 90u);
    EXPECT_NEAR(facts->duration_s, 90 * kFrameS, 0.001);
    // Closing it again changes nothing.
    auto again = close_segment_file(left);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->labels, closed->labels);
  }
  file.reset();
}

TEST(SegmentFile, AFileWithoutAWholeFragmentIsRemoved) {
  test::TempDir dir;
  test::open_segment(dir / "seg-1.mp4", 10, kStart).reset();  // a third of a second: no fragment yet
  EXPECT_FALSE(close_segment_file(dir / "seg-1.mp4"));
  EXPECT_FALSE(fs::exists(dir / "seg-1.mp4"));
  EXPECT_FALSE(close_segment_file(dir / "missing.mp4"));
}

// A disk that fills mid-segment: the fragments written before are kept, and the finish answers
// their labels.
TEST(SegmentFile, ADiskFullMidSegmentKeepsTheFragmentsWrittenBefore) {
  test::TempDir dir;
  std::optional<SegmentLayout> before;
  std::expected<SegmentLabels, std::string> done;
  {
    test::FullDisk disk(160 * 1024);
    auto file = test::open_segment(dir / "seg-1.mp4", 200, kStart);
    before = segment_layout(dir / "seg-1.mp4");
    done = file->finish();
  }
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(before && before->labels);
  EXPECT_EQ(*done, *before->labels);
  EXPECT_LT(done->end_ms, frame_label(kStart, 199));
  auto facts = test::probe_video(dir / "seg-1.mp4");
  ASSERT_TRUE(facts);
  EXPECT_NEAR(facts->duration_s, (done->end_ms - kStart) / 1000.0 + kFrameS, 0.05);
}

// No room beside it for the regular copy: the file stays fragmented, cut back to its last
// labelled fragment, and plays as it is.
TEST(SegmentFile, AFileWhoseRegularCopyCannotBeWrittenStaysFragmentedAndPlays) {
  test::TempDir dir;
  auto file = test::open_segment(dir / "seg-1.mp4", 100, kStart);
  std::expected<ClosedSegment, std::string> closed;
  {
    test::FullDisk disk(16 * 1024);
    closed = close_segment_file(dir / "seg-1.mp4");
  }
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(closed->kept_fragmented);
  EXPECT_EQ(closed->labels, (SegmentLabels{kStart, frame_label(kStart, 89)}));
  auto layout = segment_layout(dir / "seg-1.mp4");
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->fragments && layout->whole);
  auto facts = test::probe_video(dir / "seg-1.mp4");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->frames, 90u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  file.reset();
}

}  // namespace
}  // namespace tvl::media
