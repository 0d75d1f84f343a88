#pragma once
// The machine the program runs on: the one-shot task that surveys it at start and picks the
// automatic recording profile, the current profile (bent by the quality setting) and the profile
// label the status shows.
#include <memory>
#include <string>

#include "capture/hw.hpp"
#include "capture/profile.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "state/settings.hpp"
#include "state/status.hpp"
#include "tasks/hardware_report.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::tasks {

// The hardware report is asked for this long after the survey finished.
inline constexpr auto kHardwareReportDelay = std::chrono::seconds(45);

// The recording profile's pieces: the automatic profile and the survey it comes from, the quality
// setting that bends it, and the status whose label shows it.
struct ProfilePeers {
  std::shared_ptr<runtime::Locked<capture::RecordingProfile>> profile;
  std::shared_ptr<runtime::Locked<capture::HardwareSurvey>> hardware;
  std::shared_ptr<const runtime::Locked<state::Settings>> settings;
  std::shared_ptr<runtime::Locked<state::Status>> status;
};

// "[Nvidia NVIDIA GeForce RTX 3060 12288 MB h264 hevc, ...]": the `gpus` field of "hardware".
std::string gpus_field(const capture::HardwareSurvey& survey);

// The automatic profile bent by `recordQuality`.
capture::RecordingProfile current_profile(const ProfilePeers& peers);
// Stores the label of `current_profile` as the status's `encoder`; emits nothing.
void refresh_encoder_label(const ProfilePeers& peers);

// What the survey task works with: the machine's hardware layer (with the CPU stand-in offered
// when `cpu_standin`), the profile it sets, the report it sends, the pages and the clock.
struct HardwarePeers {
  shell::Shell* shell = nullptr;
  runtime::Clock* clock = nullptr;
  std::shared_ptr<capture::Hardware> machine;
  bool cpu_standin = false;
  ProfilePeers profile;
  HardwareReportPeers report;
};

// Once per start: the survey on the blocking pool, "hardware" logged, the survey and the automatic
// profile kept, the label refreshed and the pages told, then the hardware report after its delay.
runtime::Task<void> hardware_task(HardwarePeers peers);

}  // namespace tvl::tasks
