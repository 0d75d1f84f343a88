// The GPU capture probe over a fixture machine and a capture path double, on a virtual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "probes/dastrel.hpp"
#include "support/case_name.hpp"
#include "support/fake_capture_path.hpp"
#include "support/fixture_hardware.hpp"
#include "support/temp_dir.hpp"

namespace tvl::probes {
namespace {

using Args = std::vector<std::string>;

// The positions after the program's name are title, seconds, out folder, height and fps. Flags are
// looked for separately and are not taken out of the positions, so one word can count as both.
TEST(DastrelArgs, PositionsAndFlags) {
  auto none = parse_dastrel_args({"dastrel"});
  EXPECT_EQ(none.title, "");
  EXPECT_EQ(none.seconds, 20u);
  EXPECT_EQ(none.out, ".");
  EXPECT_FALSE(none.height || none.fps || none.adapter || none.clip);

  auto a = parse_dastrel_args({"dastrel", "Game", "30", "out", "--adapter", "1"});
  EXPECT_EQ(a.seconds, 30u);
  EXPECT_EQ(a.height, std::nullopt);  // "--adapter" is not a number
  // The "1" after the flag also stands in the fps position, so it is read twice.
  EXPECT_EQ(a.fps, 1u);
  EXPECT_EQ(a.adapter, 1u);

  auto twice = parse_dastrel_args({"dastrel", "t", "+7", "o", "720", "60", "--adapter", "x", "--adapter", "2"});
  EXPECT_EQ(twice.seconds, 7u);
  EXPECT_EQ(twice.height, 720u);
  EXPECT_EQ(twice.fps, 60u);
  EXPECT_EQ(twice.adapter, std::nullopt);  // only the first counts

  auto clip = parse_dastrel_args({"dastrel", "--clip"});
  // The first word is the title whatever it looks like, and it still sets the flag.
  EXPECT_EQ(clip.title, "--clip");
  EXPECT_TRUE(clip.clip);
  // A number that cannot be read gives the default of 20 seconds. The last one is 2^64, one more
  // than 64 bits can hold.
  for (const char* bad : {"", "+", "-1", "1x", "18446744073709551616"})
    EXPECT_EQ(parse_dastrel_args({"dastrel", "t", bad}).seconds, 20u) << bad;
}

TEST(DastrelProfile, OverridesAndBitRate) {
  capture::HardwareSurvey s{{{"NVIDIA GeForce RTX 3060", 12288, 0, true, false, false, capture::GpuVendor::Nvidia},
                             {"AMD Radeon(TM) RX 6600", 8192, 2, true, false, false, capture::GpuVendor::Amd}},
                            16, 8, {}};
  // "2" is matched against the adapter's own index, not its place in the list: the Radeon is
  // second in the survey but has index 2.
  auto p = dastrel_profile(s, parse_dastrel_args({"d", "t", "5", ".", "1080", "60", "--adapter", "2"}));
  EXPECT_EQ(p, (capture::RecordingProfile{"AMF", "Radeon RX 6600", true, 2, 2, 1080, 60, 18'000'000, 20}));
  // No adapter has index 5, and the profile still gets a bit rate. A height of 719, one below 720,
  // gets 6,000,000 even at 60 fps.
  EXPECT_EQ(dastrel_profile(s, parse_dastrel_args({"d", "t", "5", ".", "719", "60", "--adapter", "5"})).bitrate, 6'000'000u);
  auto novideo = dastrel_profile({}, parse_dastrel_args({"d"}));
  EXPECT_EQ(capture::profile_label(novideo), "Só marcando os lances (sem vídeo)");
}

TEST(DastrelText, ErrorsAndDecimals) {
  EXPECT_EQ(debug_error(std::nullopt), "None");
  // Quotes, backslashes and newlines are escaped, and another control character becomes its
  // hexadecimal code in braces, so an error always stays on one line of the report.
  EXPECT_EQ(debug_error("encoder: \"x\"\\\n\x01"), "Some(\"encoder: \\\"x\\\"\\\\\\n\\u{1}\")");
  EXPECT_EQ(one_decimal(29.96), "30.0");
  EXPECT_EQ(one_decimal(0.0 / 0.0), "NaN");
  EXPECT_EQ(one_decimal(1.0 / 0.0), "inf");
}

// Virtual time: each sleep moves the clock and lets the path record 5 s of frames.
struct ProbeRun {
  test::FixtureHardware hw;
  test::FakeCapturePath gpu;
  std::ostringstream out;
  std::chrono::steady_clock::time_point t{};
  std::function<void(capture::RecorderShared&)> after_sleep = [](capture::RecorderShared&) {};
  int run(const Args& argv) {
    // The first function tells the time and the second stands in for the sleep, so a run takes no
    // real time. The sleep uses last_shared, so the capture path must have been started before it.
    ProbeTime time{[this] { return t; },
                   [this](std::chrono::seconds d) {
                     t += d;
                     auto& shared = *gpu.last_shared;
                     // 150 frames for a 5 s sleep give the +30.0 fps of the progress lines.
                     shared.frames_taken += 150;
                     shared.frames_early += 2;
                     after_sleep(shared);
                   }};
    return run_dastrel(parse_dastrel_args(argv), hw, gpu, out, time);
  }
};

TEST(Dastrel, RecordsWithProgressLinesAndListsTheSegments) {
  test::TempDir dir;
  auto seg = dir.path() / "seg-1.mp4";
  std::ofstream(seg) << "0123456789";
  ProbeRun r;
  r.hw.adapter_list = {test::adapter("NVIDIA GeForce RTX 3060", 0x10DE, 12288)};
  r.hw.encoders[capture::VideoCodec::H264] = {"VEN_10DE"};
  r.hw.memory_bytes = std::uint64_t{16} << 30;
  r.hw.processors = 8;
  r.hw.display = capture::Monitor{1920, 1080, 60};
  r.gpu.running_encoder = "h264_nvenc";
  // Both segments are added after the first sleep; the check for an empty list keeps later sleeps
  // from adding them again.
  r.after_sleep = [&](capture::RecorderShared& shared) {
    if (!shared.segments.get().empty()) return;
    shared.last_error.set("encoder: \"busy\"");
    capture::add_closed_segment(shared, {seg.string(), 1000, 11'000});
    capture::add_closed_segment(shared, {(dir.path() / "seg-2.mp4").string(), 11'000, 12'500});  // no file
  };
  // Seven seconds take two sleeps of 5 s, so the progress lines end at t= 10s. The average divides
  // by the seconds asked for: 300 / 7 = 42.9 fps.
  auto code = r.run({"dastrel", "Game", "7", dir.path().string()});
  EXPECT_EQ(code, 0);
  ASSERT_EQ(r.gpu.calls.size(), 1u);
  EXPECT_EQ(r.gpu.calls[0].title, "Game");
  EXPECT_EQ(r.gpu.calls[0].config.segment_ms, 10'000u);
  EXPECT_EQ(r.gpu.calls[0].config.fps, 30u);
  EXPECT_EQ(r.gpu.calls[0].config.bitrate, 8'000'000u);
  // A segment's length is its end less its start: 11,000 - 1,000 = 10,000 ms and 12,500 - 11,000 =
  // 1,500 ms. The second has no file on disk and is listed with 0 bytes instead of ending the run.
  EXPECT_EQ(r.out.str(),
            "gpu #0 Nvidia NVIDIA GeForce RTX 3060 12288 MB encoder=true\n"
            "cpu threads 8 ram 16.0 GB monitor (1920, 1080, 60)\n"
            "profile NVENC · RTX 3060 · 720p30\n"
            "t=  5s frames=150 (+30.0 fps) skipped=2 error=Some(\"encoder: \\\"busy\\\"\")\n"
            "t= 10s frames=300 (+30.0 fps) skipped=4 error=Some(\"encoder: \\\"busy\\\"\")\n"
            "encoder h264_nvenc\n"
            "frames 300 avg 42.9 fps, segments 2\n"
            "  " + seg.string() + " 10000 ms 10 bytes\n"
            "  " + (dir.path() / "seg-2.mp4").string() + " 1500 ms 0 bytes\n");
  // The recorder is stopped exactly once, although the run has several sleeps.
  EXPECT_EQ(*r.gpu.stops, 1);
}

TEST(Dastrel, NoGpuSaysSoAndAFailedStartEndsWithOne) {
  ProbeRun r;
  // The machine and the profile are printed before the start is tried, so a failed start still
  // leaves those lines in the output.
  r.gpu.fail_with = capture::CaptureStartError::window_not_found();
  EXPECT_EQ(r.run({"dastrel", "", "0"}), 1);
  EXPECT_EQ(r.out.str(),
            "cpu threads 1 ram 0.0 GB monitor (0, 0, 0)\n"
            "no GPU found: recording through the stand-in encoder\n"
            "profile Só marcando os lances (sem vídeo)\n"
            "start failed: game window not found\n");

  // With 0 seconds there is no sleep and so no progress line. The average is 0 / 0, printed as
  // NaN, and the run still counts as a success.
  ProbeRun zero;
  EXPECT_EQ(zero.run({"dastrel", "t", "0"}), 0);
  EXPECT_NE(zero.out.str().find("frames 0 avg NaN fps, segments 0\n"), std::string::npos);
  EXPECT_EQ(zero.out.str().find("t="), std::string::npos);  // no progress line
}

}  // namespace
}  // namespace tvl::probes
