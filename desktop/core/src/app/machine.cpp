#include "app/machine.hpp"

#include "app/app.hpp"
#include "capture/capture_paths.hpp"
#include "net/trust.hpp"
#include "platform/factories.hpp"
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
  machine->locator =
      std::make_unique<league::Locator>(*machine->processes, *machine->registry, machine->paths, *machine->system);
  machine->local_pipes = platform::make_local_pipes(*machine->system);
  machine->input = platform::make_input();
  machine->screen = platform::make_screen();
  machine->desktop = platform::make_desktop();
  machine->local_root = net::local_peer_root(machine->system->env("TVL_LOCAL_CA_FILE"));
  machine->capture_standin = machine->system->env("TVL_CAPTURE_STANDIN") == std::optional<std::string>("1");
  machine->hardware = platform::make_hardware();
  if (machine->desktop) {
    machine->gpu_path = capture::make_gpu_path(machine->desktop);
    machine->library_path = capture::make_library_path(machine->desktop);
  }
  std::shared_ptr<platform::Processes> processes = machine->processes;
  machine->updater_host = updater::make_updater_host([processes] { return game_process_in(processes->snapshot()); });
  return machine;
}

std::unique_ptr<updater::ApplySystem> make_apply_system(std::uint32_t app_pid) {
  return updater::make_apply_system(app_pid, platform::make_processes());
}

}  // namespace tvl::app
