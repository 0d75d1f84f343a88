#include "app/machine.hpp"

#include "net/trust.hpp"

namespace tvl::app {

namespace {

// How long one scan of the process table serves the checks that follow it.
constexpr std::chrono::milliseconds kSnapshotReuse{500};

}  // namespace

std::unique_ptr<Machine> make_machine() {
  auto machine = std::make_unique<Machine>(Machine{platform::make_system(),
                                                   platform::share_snapshots(platform::make_processes(), kSnapshotReuse),
                                                   platform::make_registry(), platform::make_credential_store(),
                                                   platform::PathMap::from_environment(), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr});
  machine->locator =
      std::make_unique<league::Locator>(*machine->processes, *machine->registry, machine->paths, *machine->system);
  machine->local_pipes = platform::make_local_pipes(*machine->system);
  machine->input = platform::make_input();
  machine->screen = platform::make_screen();
  machine->desktop = platform::make_desktop();
  machine->local_root = net::local_peer_root(*machine->system);
  machine->capture_standin = machine->system->env("TVL_CAPTURE_STANDIN") == std::optional<std::string>("1");
  return machine;
}

}  // namespace tvl::app
