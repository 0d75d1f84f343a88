/*
 * Picks one of three runs from the process arguments: applying an update, answering the hardware
 * survey for a parent process, or the desktop application.
 */
#include "app/entry.hpp"

#include <string_view>

#include "app/machine.hpp"
#include "capture/hw_child.hpp"
#include "platform/threads.hpp"
#include "updater/applier.hpp"

namespace tvl::app {

bool has_tray_flag(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == "--minimized" || a == "--hidden") return true;
  return false;
}

int process_entry(int argc, char** argv) {
  platform::share_thread_heaps();
  // Skips the program name; with argc 0 the range is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "--apply-update") {
    // Exit code 2 means the flag came without its operand.
    if (args.size() < 2) return 2;
    return updater::apply_update(args[1], make_apply_system);
  }
  if (args.size() == 1 && args.front() == capture::kSurveyArgument) return answer_hardware_survey();
  return run(args);
}

}  // namespace tvl::app
