#include "app/machine.hpp"

namespace tvl::app {

std::unique_ptr<Machine> make_machine() {
  auto machine = std::make_unique<Machine>(Machine{platform::make_system(), platform::make_processes(),
                                                   platform::make_registry(), platform::make_credential_store(),
                                                   platform::PathMap::from_environment(), nullptr, nullptr, nullptr});
  machine->locator =
      std::make_unique<league::Locator>(*machine->processes, *machine->registry, machine->paths, *machine->system);
  machine->input = platform::make_input();
  machine->screen = platform::make_screen();
  return machine;
}

}  // namespace tvl::app
