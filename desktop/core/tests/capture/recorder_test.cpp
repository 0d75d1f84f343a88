// The recorder handle over two path doubles: which path starts, with what configuration, the
// fallback and its warning, and the segments a stop answers.
#include <gtest/gtest.h>

#include "capture/recorder.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"
#include "support/fake_capture_path.hpp"
#include "support/fake_system.hpp"

namespace tvl::capture {
namespace {

using test::FakeCapturePath;

// The caller's 20'000 ms and 30 fps equal the video profile's 20 s and 30 fps, so only the bit
// rate, 8'000'000 against 6'000'000, shows which of the two a path received. A test of segment
// length has to change one of them first.
const RecordingConfig kCaller{"/data/recordings/42", 20'000, 30, 8'000'000};
const RecordingProfile kVideo{"NVENC", "RTX 3060", true, 1, 2, 720, 30, 6'000'000, 20};

// The paths member points at the two doubles beside it, so a copied Rig would still start the
// doubles of the first one. Use one Rig per scenario, as the doubles also collect their calls.
struct Rig {
  FakeCapturePath gpu, library;
  test::FakeSystem system;
  CapturePaths paths{&gpu, &library};
  std::expected<Recorder, CaptureStartError> start(const RecordingProfile& p = kVideo) {
    return start_recorder(paths, system, kCaller, p);
  }
};

// An env of nullopt leaves the variable unset, which is not the same as setting it to some other
// text.
struct ChoiceCase {
  const char* name;
  std::optional<std::string> env;
  bool video;
  PathKind kind;
};

class PathChoice : public testing::TestWithParam<ChoiceCase> {};
// Counting the calls on both doubles shows that the other path was never tried, which the kind of
// the recorder alone would not tell.
TEST_P(PathChoice, ByProfileAndEnvironment) {
  const auto& c = GetParam();
  Rig rig;
  if (c.env) rig.system.environment["TVL_RECORDER"] = *c.env;
  auto profile = c.video ? kVideo : no_video_profile();
  auto r = rig.start(profile);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind(), c.kind);
  EXPECT_EQ(rig.gpu.calls.size(), c.kind == PathKind::Gpu ? 1u : 0u);
  EXPECT_EQ(rig.library.calls.size(), c.kind == PathKind::Library ? 1u : 0u);
}
INSTANTIATE_TEST_SUITE_P(Table, PathChoice,
                         testing::Values(ChoiceCase{"video", std::nullopt, true, PathKind::Gpu},
                                         ChoiceCase{"lib forces library", "lib", true, PathKind::Library},
                                         ChoiceCase{"upper case is not lib", "LIB", true, PathKind::Gpu},
                                         ChoiceCase{"trailing space is not lib", "lib ", true, PathKind::Gpu},
                                         ChoiceCase{"no video", std::nullopt, false, PathKind::Library}),
                         test::NameOfCase{});

// The profile asks for 5 s segments. The GPU path gets them raised to 10'000 ms, while the library
// path ignores the profile and keeps the caller's 20'000 ms and 8'000'000.
TEST(Recorder, GpuGetsTheProfilesNumbersLibraryTheCallers) {
  Rig rig;
  auto p = kVideo;
  p.segment_s = 5;
  auto r = rig.start(p);
  ASSERT_TRUE(r);
  ASSERT_EQ(rig.gpu.calls.size(), 1u);
  const auto& g = rig.gpu.calls[0];
  EXPECT_EQ(g.title, "League of Legends (TM) Client");
  EXPECT_EQ(g.config.folder, kCaller.folder);
  EXPECT_EQ(g.config.segment_ms, 10'000u);  // never below 10 s
  EXPECT_EQ(g.config.fps, 30u);
  EXPECT_EQ(g.config.bitrate, 6'000'000u);
  EXPECT_EQ(g.profile, p);
  EXPECT_EQ(r->encoder(), "libx264 (stand-in)");

  Rig lib;
  lib.system.environment["TVL_RECORDER"] = "lib";
  auto l = lib.start(p);
  ASSERT_TRUE(l);
  const auto& c = lib.library.calls.at(0);
  EXPECT_EQ(c.title, "League of Legends (TM) Client");
  EXPECT_EQ(c.config.segment_ms, 20'000u);
  EXPECT_EQ(c.config.bitrate, 8'000'000u);
  EXPECT_EQ(l->encoder(), "Media Foundation (game resolution)");
}

// A missing window is an answer for the caller, so it is returned as it is and the library path
// stays untouched. Another GPU failure costs only a warning as long as the library path starts.
TEST(Recorder, MissingWindowNeverFallsBackOtherFailuresDo) {
  Rig rig;
  rig.gpu.fail_with = CaptureStartError::window_not_found();
  auto r = rig.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "game window not found");
  EXPECT_TRUE(rig.library.calls.empty());

  Rig other;
  other.gpu.fail_with = CaptureStartError::failed("no adapter 1");
  // The log capture has to exist before start(), since the warning is written during that call.
  log::Capture logs;
  auto f = other.start();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind(), PathKind::Library);
  auto warn = logs.named("gpu capture path failed, using the library path");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(*warn[0].field("error"), "capture failed to start: no adapter 1");

  Rig both;
  both.gpu.fail_with = CaptureStartError::failed("no adapter 1");
  both.library.fail_with = CaptureStartError::failed("no display");
  auto b = both.start();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "capture failed to start: no display");  // only the library's error
}

// Segments are added in the order they finish, here the one starting at 20'000 before the one at
// 0. closed_segments keeps that order, and stop_recorder answers them sorted by start.
TEST(Recorder, StopAnswersSegmentsByStartClosedSegmentsInFinishOrder) {
  Rig rig;
  rig.gpu.running_encoder = "h264_nvenc";
  auto r = rig.start();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->encoder(), "h264_nvenc");
  EXPECT_EQ(encoder_name(*r), "h264_nvenc");
  add_closed_segment(*r->shared(), Segment{"/r/seg-2.mp4", 20'000, 40'000});
  add_closed_segment(*r->shared(), Segment{"/r/seg-1.mp4", 0, 20'000});
  EXPECT_EQ(closed_segments(*r).at(0).path, "/r/seg-2.mp4");
  EXPECT_EQ(recorder_stats(*r).segments_closed, 2u);
  // Taken before the recorder is moved away, so the shared state can still be examined after the
  // stop.
  auto shared = r->shared();
  auto segments = stop_recorder(std::move(*r));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].path, "/r/seg-1.mp4");
  EXPECT_EQ(segments[1].path, "/r/seg-2.mp4");
  // One stop reaches the path that was running, and the stop flag in the shared state is set as
  // well.
  EXPECT_EQ(*rig.gpu.stops, 1);
  EXPECT_TRUE(shared->stop);
  EXPECT_EQ(shared->segments.get().size(), 2u);  // the shared list keeps its entries
}

}  // namespace
}  // namespace tvl::capture
