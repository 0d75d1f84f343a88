// The hardware report sender against a fake site: sent once, not again while unchanged, again
// after a change or a refusal, never while the client is busy or before the survey.
#include "tasks/hardware_report.hpp"

#include <gtest/gtest.h>

#include "support/app_rig.hpp"
#include "capture/report.hpp"
#include "log/log.hpp"

namespace tvl::tasks {
namespace {

using state::Status;

using test::answer;

// A fixed machine with one GPU, the same at each call, so a second report differs only when a test
// changes something else.
capture::HardwareSurvey desktop_survey() {
  capture::HardwareSurvey s;
  capture::GpuInfo g;
  g.name = "NVIDIA GeForce RTX 3060";
  g.vram_mb = 12288;
  g.h264 = g.hevc = true;
  g.vendor = capture::GpuVendor::Nvidia;
  s.gpus = {g};
  s.ram_gb = 31.9;
  s.cpu_threads = 12;
  s.monitor = {2560, 1440, 144};
  return s;
}

// Starts from a state in which a report may go out: a site that accepts it and a client that is
// not in a busy phase.
struct ReportRig : test::AppRig {
  ReportRig() {
    site.route("POST", "/api/desktop/diagnostics", answer(200));
    app->status.with([](Status& s) {
      s.client = "Lobby";
      s.encoder = "NVENC · RTX 3060 · 1080p60";
    });
  }
  // Runs the sender once and answers the total of requests so far, not those of this call. An
  // unchanged number therefore means nothing was sent.
  std::size_t sends() {
    loop.run(send_hardware_report(app::hardware_report_peers(app)));
    return site.requests_to("/api/desktop/diagnostics").size();
  }
};

TEST(HardwareReport, SentOnceThenOnlyWhenTheMachineOrProfileChanges) {
  ReportRig rig;
  EXPECT_EQ(rig.sends(), 0u);  // the survey has not run yet
  rig.app->hardware.set(desktop_survey());
  log::Capture logs;

  EXPECT_EQ(rig.sends(), 1u);
  auto body = json::parse(rig.site.requests_to("/api/desktop/diagnostics")[0].body).value();
  EXPECT_EQ(body.at("kind"), "hardware");
  EXPECT_EQ(body.at("cpuThreads"), 12);
  EXPECT_EQ(body.at("profile"), "NVENC · RTX 3060 · 1080p60");
  EXPECT_EQ(body.at("gpus").size(), 1u);
  // The mark file remembers the report that was accepted and the pc value, which must stay the
  // same in later reports.
  auto mark = capture::load_hardware_mark(hardware_mark_file(rig.app->data_dir));
  EXPECT_EQ(body.at("pc"), mark.pc);
  EXPECT_FALSE(mark.last.empty());
  ASSERT_EQ(logs.named("hardware report sent").size(), 1u);
  EXPECT_EQ(*logs.named("hardware report sent")[0].field("gpus"), "1");

  EXPECT_EQ(rig.sends(), 1u);  // unchanged
  // The survey stays as it was; the encoder in use alone is enough to make the report count as
  // changed.
  rig.app->encoder_in_use.set(std::string("h264_nvenc"));
  EXPECT_EQ(rig.sends(), 2u);
  EXPECT_EQ(json::parse(rig.site.requests_to("/api/desktop/diagnostics")[1].body)->at("pc"), mark.pc);
  EXPECT_EQ(rig.sends(), 2u);
}

// The total stays 0 through the busy phases, so the first request the site sees is the one it
// refuses.
TEST(HardwareReport, ABusyClientSendsNothingAndARefusalIsSentAgain) {
  ReportRig rig;
  rig.app->hardware.set(desktop_survey());
  for (const char* busy : {"ChampSelect", "InProgress", "Matchmaking"}) {
    rig.app->status.with([&](Status& s) { s.client = busy; });
    EXPECT_EQ(rig.sends(), 0u) << busy;
  }
  rig.app->status.with([](Status& s) { s.client = "fechado"; });
  // Replaces the accepting route set by the rig.
  rig.site.route("POST", "/api/desktop/diagnostics", answer(500));
  log::Capture logs;
  EXPECT_EQ(rig.sends(), 1u);
  ASSERT_EQ(logs.named("hardware report not sent").size(), 1u);
  EXPECT_EQ(*logs.named("hardware report not sent")[0].field("error"), "platform answered HTTP 500");
  // A refusal leaves no mark, so the same report still counts as unsent and goes out on the next
  // run.
  EXPECT_FALSE(std::filesystem::exists(hardware_mark_file(rig.app->data_dir)));

  rig.site.route("POST", "/api/desktop/diagnostics", answer(200));
  // One refused request plus one accepted makes 2; the run after it adds none.
  EXPECT_EQ(rig.sends(), 2u);
  EXPECT_EQ(rig.sends(), 2u);
}

}  // namespace
}  // namespace tvl::tasks
