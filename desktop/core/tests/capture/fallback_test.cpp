// The fallback path on a private X server: segments at the window's even size, numbering, the
// encoder failure kept as the last error, and the stop, which waits for the capture thread only
// within its limit; and the frames its encoder gives up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "capture/fallback.hpp"
#include "capture/fallback_helper.hpp"
#include "capture/path.hpp"
#include "support/fake_desktop.hpp"
#include "support/ffprobe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tvl::capture {
namespace {

using namespace std::chrono_literals;

class FallbackOnX : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ready()) GTEST_SKIP() << "no X server";
    window_ = x_.window.get();
    desktop_ = x_.desktop;
  }
  test::GameDisplay x_{{"--size", "641x361"}};
  test::TestWindow* window_ = nullptr;
  std::shared_ptr<platform::Desktop> desktop_;
  test::TempDir dir_;
};

TEST_F(FallbackOnX, RecordsSegmentsAtTheWindowsEvenSize) {
  auto folder = dir_.path() / "31";
  const auto started = std::chrono::steady_clock::now();
  auto capture = start_fallback_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 1'000, 30, 2'000'000});
  ASSERT_TRUE(capture) << capture.error().text();
  auto shared = capture->shared;
  // A segment closed, a second open, and the helper delivering up to twice the frame rate.
  ASSERT_TRUE(test::eventually(
      [&] { return shared->segments_closed.load() >= 1 && shared->frames_taken.load() > 30 && shared->frames_early.load() > 0; },
      60s));
  auto segments = stop_fallback_capture(std::move(*capture));
  const double ran_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(std::filesystem::path(segments[0].path).filename(), "seg-1.mp4");
  for (const auto& s : segments) {
    auto facts = test::probe_video(s.path);
    ASSERT_TRUE(facts) << s.path;
    EXPECT_EQ(facts->codec, "h264");
    EXPECT_EQ(facts->width, 640u);
    EXPECT_EQ(facts->height, 360u);
  }
  EXPECT_LE(static_cast<double>(shared->frames_taken.load()), 30 * ran_s + 2);  // paced to at most 30 a second
  EXPECT_EQ(shared->capture_size.load(), (std::uint64_t{641} << 32) | 361);
  EXPECT_EQ(shared->finishing.load(), 0u);
}

TEST_F(FallbackOnX, EncoderFailureIsKeptAsTheLastError) {
  auto folder = dir_.path() / "32";
  auto capture = start_fallback_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 500, 30, 2'000'000});
  ASSERT_TRUE(capture);
  auto shared = capture->shared;
  // The second segment's file cannot be created: a folder stands in its place.
  std::filesystem::create_directories(folder / "seg-2.mp4");
  ASSERT_TRUE(test::eventually([&] { return shared->last_error.get().has_value(); }, 10s));
  EXPECT_TRUE(shared->last_error.get()->starts_with("encoder: ")) << *shared->last_error.get();
  auto segments = stop_fallback_capture(std::move(*capture));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_TRUE(test::probe_video(segments[0].path));
}

// A capture thread held inside its frame handler: the stop gives up on it after its limit instead
// of waiting with it, and the thread ends by itself once the handler lets go.
TEST_F(FallbackOnX, AStopLeavesAThreadThatDoesNotEndWithinItsLimit) {
  auto window = desktop_->find_window(std::string(kGameWindowTitle));
  ASSERT_TRUE(window);
  auto let_go = std::make_shared<StopSignal>();
  auto in_handler = std::make_shared<std::atomic<bool>>(false);
  SessionSettings settings;
  settings.desktop = desktop_;
  settings.window = *window;
  settings.stop_limit = 200ms;
  settings.on_frame = [let_go, in_handler](const HelperFrame&) -> std::expected<void, std::string> {
    in_handler->store(true);
    (void)let_go->wait_for(60s);
    return {};
  };
  auto session = CaptureSession::start(std::move(settings));
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(test::eventually([&] { return in_handler->load(); }, 30s));

  EXPECT_FALSE((*session)->stop()) << "the thread was left to end by itself";
  EXPECT_FALSE((*session)->ended()) << "the stop returned while the handler still held the thread";
  let_go->set();
  EXPECT_TRUE(test::eventually([&] { return (*session)->ended(); }, 30s));
}

// Frames handed over while the encoder is held back: once its pool of frames is full, the ones it
// gives up are dropped, never taken.
TEST(FallbackCapture, FramesTheEncoderGivesUpAreCountedAsDropped) {
  test::TempDir dir;
  auto shared = std::make_shared<RecorderShared>();
  std::filesystem::create_directories(dir.path() / "33");
  auto hold = std::make_shared<StopSignal>();  // the encoder is held until it is set
  auto handler = make_segment_handler(RecordingConfig{dir.path() / "33", 60'000, 1'000, 4'000'000}, shared, hold);
  constexpr std::uint32_t kW = 320, kH = 240;
  constexpr std::uint64_t kDropped = 20, kMostFrames = 1'000'000;
  std::vector<std::uint8_t> pixels(std::size_t{kW} * kH * 4, 0x80);
  // Frames come at 1,000 a second of the pacing's clock; the ones early for it are passed over
  // until the pacing catches up, and from then on the full pool gives them up.
  std::uint64_t handed = 0;
  while (shared->frames_dropped.load() < kDropped && handed < kMostFrames) {
    HelperFrame f{pixels.data(), kW, kH, kW * 4, static_cast<std::int64_t>(handed) * 10'000};
    auto result = handle_frame(*handler, f);
    ASSERT_TRUE(result) << result.error();
    ++handed;
  }
  hold->set();
  ASSERT_EQ(shared->frames_dropped.load(), kDropped);
  EXPECT_EQ(shared->frames_arrived.load(), handed);
  EXPECT_EQ(shared->frames_taken.load() + shared->frames_dropped.load() + shared->frames_early.load(), handed);
  // What the segment holds is what was taken: a frame given up and counted as taken shows here.
  FallbackCapture capture;
  capture.handler = handler;
  capture.shared = shared;
  std::uint64_t written = 0;
  for (const auto& s : stop_fallback_capture(std::move(capture))) {
    auto facts = test::probe_video(s.path);
    ASSERT_TRUE(facts) << s.path;
    written += facts->frames;
  }
  EXPECT_EQ(written, shared->frames_taken.load());
}

TEST(FallbackCapture, MissingWindowIsWindowNotFound) {
  test::TempDir dir;
  auto desktop = std::make_shared<test::FakeDesktop>();
  auto capture = start_fallback_capture(desktop, std::string(kGameWindowTitle), RecordingConfig{dir.path() / "1", 20'000, 30, 8'000'000});
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), CaptureStartError::window_not_found());
}

}  // namespace
}  // namespace tvl::capture
