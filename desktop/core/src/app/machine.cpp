/*
 * Creates the platform services and gathers them in one Machine, then builds on them what needs
 * several at once, such as the locator and the updater host. The survey runs in a child process
 * started from this same executable, and the function that writes its answers to standard output
 * is here too.
 */
#include "app/machine.hpp"

#include <cstdio>

#include "capture/capture_paths.hpp"
#include "capture/hw_child.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "net/trust.hpp"
#include "platform/factories.hpp"
#include "state/app.hpp"
#include "updater/applier.hpp"
#include "updater/host.hpp"

namespace tvl::app {

namespace {

// How long one scan of the process table serves the checks that follow it.
constexpr std::chrono::milliseconds kSnapshotReuse{500};

}  // namespace

std::unique_ptr<Machine> make_machine() {
  auto machine = std::make_unique<Machine>(Machine{platform::make_system(),
                                                   platform::share_snapshots(platform::make_processes(), kSnapshotReuse),
                                                   platform::make_registry(), platform::make_credential_store(),
                                                   platform::PathMap::from_environment()});
  // Built only once the Machine is at its final heap address, because it is given members of that
  // object by reference.
  machine->locator =
      std::make_unique<league::Locator>(*machine->processes, *machine->registry, machine->paths, *machine->system);
  machine->local_pipes = platform::make_local_pipes(*machine->system);
  machine->input = platform::make_input();
  machine->screen = platform::make_screen();
  machine->desktop = platform::make_desktop();
  machine->local_root = net::local_peer_root(machine->system->env("TVL_LOCAL_CA_FILE"));
  // Only the exact value "1" turns this on; an unset variable or "true" leaves it off.
  machine->capture_standin = machine->system->env("TVL_CAPTURE_STANDIN") == std::optional<std::string>("1");
  // The survey's questions are answered by this program run once more as a child, so the encoder
  // libraries it opens stay out of the long-lived process.
  machine->hardware = capture::hardware_in_child(
      {"/proc/self/exe", std::string(capture::kSurveyArgument)}, [] { return platform::make_hardware(); },
      [](const std::string& why) { log::warn(log::kAppTarget, "hardware survey child failed", {{"error", why}}); });
  // Without a desktop neither capture path is made.
  if (machine->desktop) {
    machine->gpu_path = capture::make_gpu_path(machine->desktop);
    machine->library_path = capture::make_library_path(machine->desktop);
  }
  // The lambda shares the process source instead of pointing at the Machine. Its snapshot may be
  // up to 500 ms old, as scans are reused that long.
  std::shared_ptr<platform::Processes> processes = machine->processes;
  machine->updater_host =
      updater::make_updater_host([processes] { return state::game_process_in(processes->snapshot()); });
  return machine;
}

std::unique_ptr<updater::ApplySystem> make_apply_system(std::uint32_t app_pid) {
  return updater::make_apply_system(app_pid, platform::make_processes());
}

int answer_hardware_survey() {
  auto answers = capture::hardware_answers(*platform::make_hardware());
  // Success needs every byte written and the flush to work, since a buffered write can still fail
  // when flushed; otherwise the exit code is 1.
  return std::fwrite(answers.data(), 1, answers.size(), stdout) == answers.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tvl::app
