// The start-up hardware task on the virtual clock with a fixture machine, and the current profile
// and label by quality setting.
#include <gtest/gtest.h>

#include "tasks/hardware.hpp"
#include "support/app_rig.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"
#include "support/fixture_hardware.hpp"

namespace tvl::tasks {
namespace {

using state::Settings;

std::shared_ptr<test::FixtureHardware> intel_laptop() {
  auto hw = std::make_shared<test::FixtureHardware>();
  hw->adapter_list = {test::adapter("Intel(R) UHD Graphics 620", 0x8086, 512)};
  // The encoder entry carries the same vendor id as the adapter above, 0x8086 written as text, and
  // the survey's log line then shows h264 beside that adapter.
  hw->encoders[capture::VideoCodec::H264] = {"VEN_8086"};
  // Widened before the shift: 16 << 30 is 2^34 bytes (16 GiB), more than a 32-bit int holds.
  hw->memory_bytes = std::uint64_t{16} << 30;
  hw->processors = 8;
  hw->display = capture::Monitor{1920, 1080, 60};
  return hw;
}

TEST(HardwareTask, SurveysLogsKeepsAndTellsThePagesThenWaitsForTheReport) {
  test::AppRig rig;
  refresh_encoder_label(rig.profile());
  EXPECT_EQ(rig.app->status.get().encoder, "Só marcando os lances (sem vídeo)");  // before the survey
  rig.site.route("POST", "/api/desktop/diagnostics", test::answer(200));
  log::Capture logs;
  bool done = false;
  runtime::Notify ended;
  // The coroutine reaches its captures through the lambda object, so the lambda has a name and
  // lives until the test ends; spawning from a temporary would leave the captures dangling.
  auto task = [&]() -> runtime::Task<void> {
    co_await hardware_task(app::hardware_peers(rig.shell, rig.app, intel_laptop()));
    done = true;
    ended.notify();
  };
  rig.loop.spawn(task());
  rig.loop.settle();

  auto hw = rig.app->hardware.get();
  ASSERT_EQ(hw.gpus.size(), 1u);
  EXPECT_EQ(hw.cpu_threads, 8u);
  EXPECT_EQ(hw.monitor, (capture::Monitor{1920, 1080, 60}));
  EXPECT_EQ(rig.app->profile.get().tier, 3u);
  EXPECT_EQ(rig.app->status.get().encoder, "Quick Sync · UHD Graphics 620 · 540p30");
  auto line = logs.named("hardware");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(*line[0].field("gpus"), "[Intel Intel(R) UHD Graphics 620 512 MB h264]");
  EXPECT_EQ(*line[0].field("cpu_threads"), "8");
  EXPECT_EQ(*line[0].field("monitor"), "(1920, 1080, 60)");
  EXPECT_EQ(*line[0].field("profile"), "Quick Sync · UHD Graphics 620 · 540p30");

  // Stopping one second short and then adding that second pins the delay from both sides: nothing
  // may be sent before it, and the report must go out once it is reached.
  rig.loop.advance(kHardwareReportDelay - std::chrono::seconds(1));
  EXPECT_FALSE(done);
  EXPECT_TRUE(rig.site.requests_to("/api/desktop/diagnostics").empty());
  rig.loop.advance(std::chrono::seconds(1));
  rig.loop.run(ended.wait());  // the report's request is answered outside the virtual clock
  EXPECT_TRUE(done);
  EXPECT_EQ(rig.site.requests_to("/api/desktop/diagnostics").size(), 1u);
  EXPECT_EQ(logs.named("hardware report sent").size(), 1u);
  // One event in total for the first label refresh, the survey and the sent report.
  EXPECT_EQ(rig.changed_events(), 1u);
}

struct QualityCase {
  const char* name;
  const char* quality;
  const char* label;
};

class LabelByQuality : public testing::TestWithParam<QualityCase> {};
TEST_P(LabelByQuality, BendsTheAutomaticProfile) {
  test::AppRig rig;
  // The profile is set straight from a survey, without the task, so the quality setting is all
  // that differs between the rows.
  rig.app->profile.set(capture::auto_profile(capture::survey_hardware(*intel_laptop())));
  rig.app->settings.with([&](Settings& s) { s.recordQuality = GetParam().quality; });
  refresh_encoder_label(rig.profile());
  EXPECT_EQ(rig.app->status.get().encoder, GetParam().label);
  // One side is made a std::string so that the text is compared; two const char pointers would
  // compare addresses.
  EXPECT_EQ(current_profile(rig.profile()).video, GetParam().quality != std::string("off"));
}
INSTANTIATE_TEST_SUITE_P(Table, LabelByQuality,
                         testing::Values(QualityCase{"auto", "auto", "Quick Sync · UHD Graphics 620 · 540p30"},
                                         QualityCase{"raised", "720p30", "Quick Sync · UHD Graphics 620 · 720p30"},
                                         QualityCase{"off", "off", "Só marcando os lances (sem vídeo)"}),
                         test::NameOfCase{});

struct StandinCase {
  const char* name;
  bool standin;
  const char* label;
};

class HardwareTaskStandin : public testing::TestWithParam<StandinCase> {};
// A machine without a display adapter records video only when the stand-in is asked for.
TEST_P(HardwareTaskStandin, ProfileOfAMachineWithoutAnAdapter) {
  test::AppRig rig;
  auto bare = std::make_shared<test::FixtureHardware>();
  bare->memory_bytes = std::uint64_t{16} << 30;
  bare->processors = 8;
  rig.loop.spawn(hardware_task(app::hardware_peers(rig.shell, rig.app, bare, GetParam().standin)));
  // Settling is enough here, since the profile and label are set before the task waits to send its
  // report.
  rig.loop.settle();
  EXPECT_EQ(rig.app->profile.get().video, GetParam().standin);
  EXPECT_EQ(rig.app->status.get().encoder, GetParam().label);
}
INSTANTIATE_TEST_SUITE_P(Table, HardwareTaskStandin,
                         testing::Values(StandinCase{"without", false, "Só marcando os lances (sem vídeo)"},
                                         StandinCase{"with", true, "GPU · CPU (libx264) · 540p30"}),
                         test::NameOfCase{});

}  // namespace
}  // namespace tvl::tasks
