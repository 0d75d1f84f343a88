// Clip pictures: the key frame nearest the middle, 16:9 at the asked width.
#include "media/picture.hpp"

#include <gtest/gtest.h>

#include "support/ffprobe.hpp"
#include "support/numbered_video.hpp"
#include "support/temp_dir.hpp"

namespace tvl::media {
namespace {

TEST(PictureHeight, NineSixteenthsRoundedDown) {
  EXPECT_EQ(picture_height(384), 216);
  EXPECT_EQ(picture_height(100), 56);
  EXPECT_EQ(picture_height(1), 0);
}

TEST(ExportFrame, JpegOfTheKeyFrameNearestTheMiddle) {
  test::TempDir dir;
  // 5 s with key frames at 0, 40, 80 and 120: the middle (frame 75) is nearest to key frame 80.
  auto video = dir / "clip.mp4";
  ASSERT_TRUE(test::make_numbered_video(video, {.frames = 150, .gop = 40}));
  for (auto [width, height] : {std::pair{384u, 216u}, std::pair{100u, 56u}}) {
    auto bytes = export_frame(video, width);
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_GE(bytes->size(), 3u);
    EXPECT_EQ(bytes->substr(0, 3), "\xFF\xD8\xFF");
    auto jpg = dir.write("clip-" + std::to_string(width) + ".jpg", *bytes);
    auto facts = test::probe_video(jpg);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->codec, "mjpeg");
    EXPECT_EQ(facts->width, width);
    EXPECT_EQ(facts->height, height);
    if (width == 384) {
      EXPECT_EQ(test::frame_numbers(jpg), (std::vector<std::uint32_t>{80}));
    }
  }
  // Key frames at 0 and 50 of 60: the later one is nearer the middle (frame 30).
  auto other = dir / "other.mp4";
  ASSERT_TRUE(test::make_numbered_video(other, {.frames = 60, .gop = 50}));
  auto bytes = export_frame(other, 384);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(test::frame_numbers(dir.write("other.jpg", *bytes)), (std::vector<std::uint32_t>{50}));
}

TEST(ExportFrame, MissingOrDamagedVideoFailsAndWritesNothing) {
  test::TempDir dir;
  auto garbage = dir.write("bad.mp4", std::string(2048, '\x01'));
  for (const auto& video : {dir / "missing.mp4", garbage}) {
    auto bytes = export_frame(video, 384);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find(video.filename().string()), std::string::npos) << bytes.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.jpg"));
  EXPECT_FALSE(export_frame(garbage, 0));
}

}  // namespace
}  // namespace tvl::media
