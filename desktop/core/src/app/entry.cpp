#include "app/entry.hpp"

#include <csignal>
#include <cstdio>
#include <string_view>

#include "app/settings.hpp"
#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "platform/system.hpp"
#include "updater/applier.hpp"

namespace tvl::app {

inline constexpr const char* kVersion = TVL_VERSION;

bool has_tray_flag(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == "--minimized" || a == "--hidden") return true;
  return false;
}

int process_entry(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "--apply-update") {
    if (args.size() < 2) return 2;
    return updater::apply_update(args[1]);
  }
  return run(args);
}

namespace {

int start_failed(std::string_view why) {
  std::string text = "error while building the Tovrel app: " + std::string(why);
  log::error("tvl_desktop::app", "panic", {{"panic", text}});
  std::fprintf(stderr, "%s\n", text.c_str());
  return 101;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  (void)args;
  // Signals that end the program are taken by a wait below, so block them before any thread
  // exists (threads inherit the mask).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto system = platform::make_system();
  auto data_dir = files::resolve_data_dir(*system);
  if (!data_dir) return start_failed(data_dir.error());
  if (auto made = files::create_layout(*data_dir); !made) return start_failed(made.error());
  log::install_file_sink(*data_dir / "logs" / "tovrel-app.log");
  system->lower_priority();
  log::install_panic_hook();

  auto settings = load_settings(*data_dir / "settings.json");
  (void)settings;
  log::info("tvl_desktop::app", "started", {{"version", kVersion}});

  int sig = 0;
  sigwait(&stop_signals, &sig);
  return 0;
}

}  // namespace tvl::app
