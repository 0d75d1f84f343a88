/*
 * Surveys the machine, derives the automatic profile and shares both with the rest of the program.
 * The order in the task matters: the label is computed from the stored profile, so survey and
 * profile are set before the refresh, and the pages are told after it.
 */
#include "tasks/hardware.hpp"

#include "log/log.hpp"
#include "log/targets.hpp"
#include "shell/shell.hpp"

namespace tvl::tasks {

using state::Settings;
using state::Status;

namespace {

std::string encoders_of(const capture::GpuInfo& g) {
  std::string s;
  // Names come in this fixed order with a space between: h264 and av1 without hevc give "h264
  // av1".
  for (auto [on, name] : {std::pair{g.h264, "h264"}, std::pair{g.hevc, "hevc"}, std::pair{g.av1, "av1"}})
    if (on) s += std::string(s.empty() ? "" : " ") + name;
  return s.empty() ? "none" : s;
}

std::string monitor_field(const capture::Monitor& m) {
  return "(" + std::to_string(m.width) + ", " + std::to_string(m.height) + ", " + std::to_string(m.refresh_hz) + ")";
}

}  // namespace

std::string gpus_field(const capture::HardwareSurvey& survey) {
  std::string s = "[";
  // With no GPU the loop adds nothing and the field reads "[]".
  for (std::size_t i = 0; i < survey.gpus.size(); ++i) {
    const auto& g = survey.gpus[i];
    if (i) s += ", ";
    s += std::string(capture::gpu_vendor_name(g.vendor)) + " " + g.name + " " + std::to_string(g.vram_mb) + " MB " +
         encoders_of(g);
  }
  return s + "]";
}

capture::RecordingProfile current_profile(const ProfilePeers& peers) {
  // The quality is copied out before the profile is locked, so the two locks are not held
  // together.
  auto quality = peers.settings->with([](const Settings& s) { return s.recordQuality; });
  return peers.profile->with(
      [&](const capture::RecordingProfile& p) { return capture::profile_for_quality(quality, p); });
}

void refresh_encoder_label(const ProfilePeers& peers) {
  // Built before the status is locked; under the lock the label is only moved in.
  auto label = capture::profile_label(current_profile(peers));
  peers.status->with([&](Status& s) { s.encoder = std::move(label); });
}

runtime::Task<void> hardware_task(HardwarePeers peers) {
  // A survey that throws leaves this default one, and the profile, the log line and the label are
  // still made from it.
  capture::HardwareSurvey survey;
  try {
    auto work = runtime::blocking([hardware = peers.machine] { return capture::survey_hardware(*hardware); });
    survey = co_await std::move(work);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "hardware survey failed", {{"error", e.what()}});
  }
  if (peers.cpu_standin) capture::offer_cpu_standin(survey);
  auto profile = capture::auto_profile(survey);
  log::info(log::kAppTarget, "hardware",
            {{"gpus", gpus_field(survey)},
             {"cpu_threads", survey.cpu_threads},
             {"ram_gb", survey.ram_gb},
             {"monitor", monitor_field(survey.monitor)},
             {"profile", capture::profile_label(profile)}});
  // Moves the survey away, so the log line that reads it stands above.
  peers.profile.hardware->set(std::move(survey));
  peers.profile.profile->set(std::move(profile));
  refresh_encoder_label(peers.profile);
  emit_changed(*peers.shell);

  co_await peers.clock->sleep_for(kHardwareReportDelay);
  // Run once; whether it was sent is the sender's business and this task does not repeat it.
  co_await send_hardware_report(peers.report);
}

}  // namespace tvl::tasks
