#pragma once
// The machine the program runs on: the one-shot task that surveys it at start and picks the
// automatic recording profile, the current profile (bent by the quality setting) and the profile
// label the status shows.
#include <memory>
#include <string>

#include "capture/hw.hpp"
#include "capture/profile.hpp"
#include "runtime/runtime.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::state {
struct App;
}  // namespace tvl::state

namespace tvl::tasks {

using state::App;

// The hardware report is asked for this long after the survey finished.
inline constexpr auto kHardwareReportDelay = std::chrono::seconds(45);

// "[Nvidia NVIDIA GeForce RTX 3060 12288 MB h264 hevc, ...]": the `gpus` field of "hardware".
std::string gpus_field(const capture::HardwareSurvey& survey);

// The automatic profile bent by `recordQuality`.
capture::RecordingProfile current_profile(App& app);
// Stores the label of `current_profile` as the status's `encoder`; emits nothing.
void refresh_encoder_label(App& app);

// Once per start: the survey on the blocking pool (with the CPU stand-in offered when
// `cpu_standin`), "hardware" logged, the survey and the automatic profile kept, the label refreshed
// and the pages told, then the hardware report after its delay.
runtime::Task<void> hardware_task(shell::Shell& shell, std::shared_ptr<App> app,
                                  std::shared_ptr<capture::Hardware> hardware, bool cpu_standin = false);

}  // namespace tvl::tasks
