#include "app/entry.hpp"

#include <string_view>

#include "app/machine.hpp"
#include "updater/applier.hpp"

namespace tvl::app {

bool has_tray_flag(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == "--minimized" || a == "--hidden") return true;
  return false;
}

int process_entry(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "--apply-update") {
    if (args.size() < 2) return 2;
    return updater::apply_update(args[1], make_apply_system);
  }
  return run(args);
}

}  // namespace tvl::app
