/*
 * Turns made-up hardware surveys into reports and checks what is cut, rounded or dropped on the
 * way. The helpers chain: survey() makes the machine, build() adds fixed texts around it, and the
 * result is compared directly, as JSON or as its identifying text. The last test is separate and
 * covers the mark file, which must load back exactly what was saved and is replaced as a whole
 * when any part is invalid. Tests share no state, and the one that writes files uses its own
 * temporary folder.
 */
#include "capture/report.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_dir.hpp"

namespace tvl::capture {
namespace {

// Each adapter has its first and third encoder flags set and the second clear, which the report
// lists as h264 and av1.
HardwareSurvey survey(std::size_t gpus) {
  HardwareSurvey s;
  for (std::size_t i = 0; i < gpus; ++i)
    s.gpus.push_back({"GPU " + std::to_string(i), 8192, static_cast<std::uint32_t>(i), true, false, true, GpuVendor::Nvidia});
  s.ram_gb = 15.6;
  s.cpu_threads = 16;
  s.monitor = {2560, 1440, 144};
  return s;
}

HardwareReport build(const HardwareSurvey& s, std::optional<std::string_view> encoder = "h264_nvenc",
                     std::optional<double> cost = 0.1) {
  return build_hardware_report(s, "0123456789abcdef", "0.1.45", "Windows 11", "GPU 1080p60", encoder, cost);
}

// Ten adapters are cut to the first eight, 15.6 GB rounds to 16, and negative memory becomes 0. An
// encoder name made only of blanks and control characters counts as none, and a text of 200
// characters is cut to 160.
TEST(HardwareReport, BuiltFromTheSurvey) {
  auto r = build(survey(10));
  EXPECT_EQ(r.kind, "hardware");
  ASSERT_EQ(r.gpus.size(), 8u);
  EXPECT_EQ(r.gpus[7].name, "GPU 7");
  EXPECT_EQ(r.gpus[0].vendor, "nvidia");
  EXPECT_EQ(r.gpus[0].encoders, (std::vector<std::string>{"h264", "av1"}));
  EXPECT_EQ(r.ram_gb, 16u);
  EXPECT_EQ(r.monitor, (std::vector<std::uint32_t>{2560, 1440, 144}));
  EXPECT_EQ(build(survey(1), " \t\x01 ").encoder_in_use, std::nullopt);
  EXPECT_EQ(build_hardware_report(survey(0), "", "", std::string(200, 'w'), "", {}, {}).os, std::string(160, 'w'));
  auto neg = survey(0);
  neg.ram_gb = -3;
  EXPECT_EQ(build(neg).ram_gb, 0u);
}

// The cost is rounded to two decimals, so 0.0349 gives 0.03 and 0.035 gives 0.04, and is held
// between -1 and 1. NaN and infinity give no value instead of a limit.
TEST(HardwareReport, FrameRateCost) {
  struct Case {
    double in;
    std::optional<double> want;
  };
  for (auto c : {Case{0.0349, 0.03}, Case{0.035, 0.04}, Case{2.5, 1.0}, Case{-7, -1.0}, Case{std::nan(""), std::nullopt},
                 Case{INFINITY, std::nullopt}})
    EXPECT_EQ(build(survey(1), "e", c.in).fps_cost, c.want) << c.in;
  EXPECT_EQ(build(survey(1), "e", std::nullopt).fps_cost, std::nullopt);
}

TEST(HardwareReport, TrimmedTexts) {
  // Control characters go, including U+0085 in its two-byte form, while the inner space stays. The
  // literal is split after \x01 because the b would otherwise be read as another hex digit.
  EXPECT_EQ(trim_report_text("  a\x01" "b\xc2\x85 c  ", 10), "ab c");
  // The limit counts characters, not bytes: two of the three letters remain, which is four bytes.
  EXPECT_EQ(trim_report_text("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
}

TEST(HardwareReport, IdentifyingTextFollowsTheContent) {
  const auto a = hardware_report_text(build(survey(2)));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a, hardware_report_text(build(survey(2))));
  EXPECT_NE(a, hardware_report_text(build(survey(2), "hevc_amf")));
}

// Keys come out in alphabetical order, and absent values are written as null rather than left out.
TEST(HardwareReport, BodyInKeyOrderWithNulls) {
  const auto text = json::write_compact(hardware_report_json(build(survey(1), std::nullopt, std::nullopt)));
  EXPECT_EQ(text,
            R"({"appVersion":"0.1.45","cpuThreads":16,"encoderInUse":null,"fpsCost":null,)"
            R"("gpus":[{"encoders":["h264","av1"],"name":"GPU 0","vendor":"nvidia","vramMb":8192}],)"
            R"("kind":"hardware","monitor":[2560,1440,144],"os":"Windows 11","pc":"0123456789abcdef",)"
            R"("profile":"GPU 1080p60","ramGb":16})");
}

TEST(HardwareMark, MachineIdKeptOrMadeAnew) {
  test::TempDir dir;
  const auto file = dir / "hardware-report.json";
  auto fresh = load_hardware_mark(file);
  EXPECT_EQ(fresh.pc.size(), 16u);
  EXPECT_EQ(fresh.pc.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fresh.last.empty());

  // Upper-case hex digits are valid and are kept as written.
  ASSERT_TRUE(save_hardware_mark({"0123456789ABCDEF", "abc"}, file));
  EXPECT_EQ(test::TempDir::read(file), "{\n  \"pc\": \"0123456789ABCDEF\",\n  \"last\": \"abc\"\n}");
  EXPECT_EQ(load_hardware_mark(file), (HardwareMark{"0123456789ABCDEF", "abc"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "hardware-report.tmp"));

  // The ids are one digit short, one too long and one with a g, then come a repeated key and a
  // last that is not text. Each discards the whole mark, so a good id beside a bad last is lost
  // too.
  for (std::string bad : {R"({"pc":"0123456789abcde","last":"x"})", R"({"pc":"0123456789abcdef0","last":"x"})",
                          R"({"pc":"0123456789abcdeg","last":"x"})", R"({"pc":"0123456789abcdef","pc":"0123456789abcdef"})",
                          R"({"pc":"0123456789abcdef","last":5})"}) {
    dir.write("hardware-report.json", bad);
    auto m = load_hardware_mark(file);
    EXPECT_NE(m.pc, "0123456789abcdef") << bad;
    EXPECT_EQ(m.pc.size(), 16u);
    EXPECT_TRUE(m.last.empty()) << bad;
  }
}

}  // namespace
}  // namespace tvl::capture
