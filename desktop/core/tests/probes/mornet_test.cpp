// The recorder cost probe: its command line, percentiles and report, and the program itself on a
// private X server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "probes/mornet.hpp"
#include "support/case_name.hpp"
#include "support/ffprobe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tvl::probes {
namespace {

using namespace std::chrono_literals;

TEST(MornetArgs, SecondsAndFlags) {
  struct Case {
    std::string text;
    std::uint64_t want;
  };
  for (const auto& c : std::vector<Case>{{"+45", 45}, {"0", 0}, {"-5", 30}, {"4.5", 30}, {"", 30}, {"+", 30},
                                         {"18446744073709551615", 18446744073709551615ull},
                                         {"18446744073709551616", 30}})
    EXPECT_EQ(parse_seconds(c.text), c.want) << c.text;
  auto only_off = parse_mornet_args({"mornet", "--off"});
  EXPECT_EQ(only_off.out, "--off");
  EXPECT_TRUE(only_off.off);
  auto clip = parse_mornet_args({"mornet", "out", "--clip"});
  EXPECT_EQ(clip.seconds, 30u);
  EXPECT_TRUE(clip.clip);
  EXPECT_EQ(parse_mornet_args({"mornet"}).out, "probe-out");
}

struct PercentileCase {
  std::string name;
  std::vector<std::uint32_t> sorted;
  double p50, p95, p99;
};

class Percentiles : public testing::TestWithParam<PercentileCase> {};

TEST_P(Percentiles, RoundTheIndexHalfAwayFromZero) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(percentile_ms(c.sorted, 0.5), c.p50);
  EXPECT_DOUBLE_EQ(percentile_ms(c.sorted, 0.95), c.p95);
  EXPECT_DOUBLE_EQ(percentile_ms(c.sorted, 0.99), c.p99);
}

std::vector<std::uint32_t> one_to(std::uint32_t n) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 1; i <= n; ++i) v.push_back(i * 1000);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, Percentiles,
                         testing::Values(PercentileCase{"none", {}, 0, 0, 0},
                                         PercentileCase{"one", {16'500}, 16.5, 16.5, 16.5},
                                         PercentileCase{"two", {1000, 3000}, 3, 3, 3},
                                         PercentileCase{"four", {1000, 2000, 3000, 4000}, 3, 4, 4},
                                         PercentileCase{"hundred and one", one_to(101), 51, 96, 100}),
                         test::NameOfCase{});

TEST(MeterFrame, IntervalsAreMicrosecondsSaturatedAtThirtyTwoBits) {
  MeterState state;
  std::optional<std::chrono::steady_clock::time_point> previous;
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  on_meter_frame(state, previous, t);
  on_meter_frame(state, previous, t + 16'667us);
  on_meter_frame(state, previous, t + 16'667us + 5'000'000s);
  EXPECT_EQ(state.frames.load(), 3u);
  EXPECT_EQ(state.intervals, (std::vector<std::uint32_t>{16'667, 4'294'967'295u}));
}

TEST(MornetReport, KeysInByteOrderAndFloatsInShortestForm) {
  MornetReport r;
  r.sorted_intervals = {16'000, 17'000};
  r.frames = 120;
  r.seconds = 2.0;
  EXPECT_EQ(report_json(r),
            R"({"arm":"on","frametimeMsP50":17.0,"frametimeMsP95":17.0,"frametimeMsP99":17.0,"presentedFps":60.0,)"
            R"("seconds":2.0})");
  r.off = true;
  r.frames = 0;
  r.seconds = 0;
  r.recorder = RecorderPart{1234, std::nullopt, 0, 0};
  EXPECT_EQ(report_json(r),
            R"({"arm":"off","bytes":1234,"error":null,"frametimeMsP50":17.0,"frametimeMsP95":17.0,)"
            R"("frametimeMsP99":17.0,"presentedFps":null,"recordedFps":null,"recordedFrames":0,"seconds":0.0,)"
            R"("segments":0})");
}

TEST(MornetReport, ClipMembersInByteOrderOrTheError) {
  MornetReport r;
  r.seconds = 1.0;
  r.recorder = RecorderPart{};
  r.clip = ClipPart{std::nullopt, "out/probe-clip.mp4", 1234, 56};
  auto j = nlohmann::json::parse(report_json(r));
  EXPECT_EQ(j["clip"].dump(), R"({"bytes":1234,"path":"out/probe-clip.mp4","renderMs":56})");
  r.clip = ClipPart{"no footage for this moment", "", 0, 0};
  EXPECT_NE(report_json(r).find(R"("bytes":0,"clip":{"error":"no footage for this moment"},"error":null)"),
            std::string::npos);
}

// The report: the last line of the probe's output that is a JSON object.
nlohmann::json last_report(const std::string& output) {
  auto start = output.rfind("\n{");
  return nlohmann::json::parse(output.substr(start == std::string::npos ? 0 : start + 1));
}

class MornetProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "no Xvfb";
  }
  test::Xvfb xvfb_;
  test::TempDir dir_;
};

TEST_F(MornetProgram, WithoutTheGameWindowExitsTwo) {
  test::Child run(TVL_MORNET_BINARY, {(dir_ / "out").string(), "1"}, {{"DISPLAY", xvfb_.display()}});
  EXPECT_EQ(run.wait(30s), 2);
  EXPECT_EQ(run.output(), "{\"error\":\"game window not found\"}\n");
}

// The rates depend on how busy the machine is; what the report must show is that the meter and
// the recorder counted frames, and that the recorder kept to its 30 a second.
TEST_F(MornetProgram, ReportsWithAndWithoutTheRecorder) {
  test::TestWindow window(xvfb_.display(), {"--size", "640x360"});
  ASSERT_NE(window.id(), 0u);
  for (bool off : {true, false}) {
    std::vector<std::string> args{(dir_ / "out").string(), "2"};
    if (off) args.push_back("--off");
    test::Child run(TVL_MORNET_BINARY, args, {{"DISPLAY", xvfb_.display()}});
    ASSERT_EQ(run.wait(60s), 0) << run.output();
    auto report = last_report(run.output());
    EXPECT_EQ(report["arm"], off ? "off" : "on");
    EXPECT_GE(report["seconds"].get<double>(), 2.0);
    EXPECT_GT(report["presentedFps"].get<double>(), 0.0);
    EXPECT_GT(report["frametimeMsP50"].get<double>(), 0.0);
    EXPECT_EQ(report.contains("segments"), !off);
    if (!off) {
      EXPECT_EQ(report["segments"], 1);
      EXPECT_GT(report["bytes"].get<std::uint64_t>(), 0u);
      EXPECT_GT(report["recordedFrames"].get<std::uint64_t>(), 0u);
      EXPECT_LE(report["recordedFps"].get<double>(), 32.0);
      EXPECT_TRUE(report["error"].is_null());
    }
  }
}

// The meter counts the redraws of the window, not its own reads: a window drawing 25 frames a
// second presents 25, 40 ms apart. A starved machine draws fewer (never more), so the rate is
// asked of the best of up to three runs, and every run must stay under the window's rate.
TEST_F(MornetProgram, PresentedFramesAreTheWindowsRedraws) {
  test::TestWindow window(xvfb_.display(), {"--size", "640x360", "--rate", "25"});
  ASSERT_NE(window.id(), 0u);
  auto kept = [](const nlohmann::json& r) {
    return std::abs(r["presentedFps"].get<double>() - 25.0) <= 2.5 &&
           std::abs(r["frametimeMsP50"].get<double>() - 40.0) <= 4.0;
  };
  nlohmann::json report;
  for (int run_no = 0; run_no < 3 && (report.is_null() || !kept(report)); ++run_no) {
    test::Child run(TVL_MORNET_BINARY, {(dir_ / "out").string(), "3", "--off"}, {{"DISPLAY", xvfb_.display()}});
    ASSERT_EQ(run.wait(60s), 0) << run.output();
    report = last_report(run.output());
    EXPECT_LE(report["presentedFps"].get<double>(), 27.5) << report;
  }
  EXPECT_NEAR(report["presentedFps"].get<double>(), 25.0, 2.5) << report;
  EXPECT_NEAR(report["frametimeMsP50"].get<double>(), 40.0, 4.0) << report;
}

// The clip's window is centred on the time from just before the recorder starts to just after
// it stops, and the footage begins only once the recorder runs: 20 s of recording keep the window
// inside the footage even when a loaded machine takes seconds to start the recorder.
TEST_F(MornetProgram, ClipOfTheMiddleTenSeconds) {
  test::TestWindow window(xvfb_.display(), {"--size", "640x360"});
  ASSERT_NE(window.id(), 0u);
  auto out = dir_ / "out";
  test::Child run(TVL_MORNET_BINARY, {out.string(), "20", "--clip"}, {{"DISPLAY", xvfb_.display()}});
  ASSERT_EQ(run.wait(180s), 0) << run.output();
  auto report = last_report(run.output());
  ASSERT_TRUE(report.contains("clip")) << report;
  ASSERT_FALSE(report["clip"].contains("error")) << report["clip"];
  EXPECT_EQ(report["clip"]["path"], std::filesystem::absolute(out / "probe-clip.mp4").string());
  EXPECT_GT(report["clip"]["bytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(report["clip"].contains("renderMs"));
  auto facts = test::probe_video(out / "probe-clip.mp4");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, "h264");
  EXPECT_EQ(facts->width, 1280u);
  EXPECT_NEAR(facts->duration_s, 10.0, 0.5);
}

}  // namespace
}  // namespace tvl::probes
