#include "app/assembly.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "app/commands.hpp"
#include "app/entry.hpp"
#include "app/machine.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/win_action.hpp"
#include "champ_select/state.hpp"
#include "embed/version.hpp"
#include "files/data_dir.hpp"
#include "files/private_folder.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/autostart.hpp"
#include "platform/factories.hpp"
#include "platform/link_opener.hpp"
#include "platform/peer_user.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"
#include "runtime/runtime.hpp"
#include "shell/single_instance.hpp"
#include "shell/web/web_shell.hpp"
#include "state/app.hpp"
#include "state/settings.hpp"
#include "tasks/recording_exit.hpp"

namespace tvl::app {

std::string content_security_policy(std::string_view media_host) {
  std::string host(media_host);
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: " + host + "; media-src 'self' " +
         host + "; script-src 'self'";
}

shell::AppConfig build_config(const platform::System& system) {
  shell::AppConfig c;
  c.product_name = kProductName;
  c.version = embed::kAppVersion;
  c.identifier = files::kAppIdentifier;
  shell::WindowConfig main;
  main.label = kMainWindow;
  main.page = "index.html";
  main.title = kProductName;
  main.size = {700, 980};
  main.min_size = shell::LogicalSize{400, 600};
  main.centered = true;
  main.decorations = false;
  main.visible = false;  // shown by show_main_window after the fit
  c.windows.push_back(main);
  c.content_security_policy = content_security_policy(platform::env_or_default(system, "TVL_MEDIA_HOST", kDefaultMediaHost));
  c.link_schemes = {"mailto", "tel", "http", "https"};
  return c;
}

// Building the configuration recurses deeply; the thread that does it gets a stack this large.
constexpr std::size_t kConfigStackBytes = 8u << 20;

std::expected<shell::AppConfig, std::string> build_config_on_big_stack(const platform::System& system) {
  std::optional<shell::AppConfig> config;
  std::string error;
  auto ran = platform::run_on_stack(kConfigStackBytes, [&] {
    try {
      config = build_config(system);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
  });
  if (!ran) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  if (!config) return std::unexpected("the application configuration failed during creation: " + error);
  return std::move(*config);
}

void single_instance_handler(shell::Shell& shell, const std::vector<std::string>& args, const std::string& cwd) {
  (void)cwd;
  if (!has_tray_flag(args)) show_main_window(shell, ShowReason::Launch);
}

namespace {

int start_failed(std::string_view why) {
  std::string text = "error while building the Tovrel app: " + std::string(why);
  log::error(log::kAppTarget, "panic", {{"panic", text}});
  std::fprintf(stderr, "%s\n", text.c_str());
  return 101;
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Single-instance guard: a second start hands its arguments over and ends here, and so does
// one that cannot (fails closed: never a second copy beside the first). Answers the exit code of
// a start that ends here.
std::optional<int> claim_single_instance(const std::filesystem::path& private_folder,
                                         const std::filesystem::path& data_lock,
                                         const std::vector<std::string>& args,
                                         std::unique_ptr<shell::SingleInstance>& guard) {
  auto socket = shell::single_instance_socket(private_folder);
  if (auto claimed = shell::SingleInstance::claim(socket, args, working_folder(), shell::kHandOverLimit, data_lock);
      !claimed) {
    std::fprintf(stderr, "Tovrel is already running or its guard is unavailable: %s\n", claimed.error().c_str());
    return 1;
  } else if (std::holds_alternative<shell::SingleInstance::HandedOver>(*claimed)) {
    return 0;
  } else {
    guard = std::move(std::get<std::unique_ptr<shell::SingleInstance>>(*claimed));
  }
  return std::nullopt;
}

// The data folder's lock of the guard, which no other user can take, whatever runtime folder a
// start found; none when the data folder cannot be found or made (setup then says why).
std::filesystem::path guard_data_lock(const platform::System& system) {
  auto data_dir = files::resolve_data_dir(system.local_data_dir());
  if (!data_dir || files::make_private_folders(*data_dir)) return {};
  return shell::single_instance_data_lock(*data_dir);
}

// The guard's lock and socket, the browser profile and the launch pages: the member's own.
std::expected<std::filesystem::path, std::string> own_runtime_folder(const platform::System& system) {
  std::error_code temp_error;
  auto temp = std::filesystem::temp_directory_path(temp_error);
  return files::private_runtime_folder(
      {system.env("XDG_RUNTIME_DIR"), temp_error ? std::filesystem::path("/tmp") : temp, system.env("HOME"),
       shell::single_instance_folder_limit()});
}

// Link opener, notifications (the shell's own), start at login with "--minimized".
shell::WebShellOptions shell_options(Machine& machine, const std::filesystem::path& private_folder) {
  auto& system = machine.system;
  shell::WebShellOptions options;
  options.clock = &runtime::system_clock();
  options.links = platform::make_link_opener();
  options.autostart = platform::make_autostart(platform::own_executable());
  options.viewer = shell::choose_viewer(system->env("TVL_VIEWER"), private_folder / "viewer");
  options.viewer.launch_dir = private_folder / "launch";
  if (auto launch_folder = files::ensure_private_folder(options.viewer.launch_dir); !launch_folder)
    log::warn(log::kAppTarget, "no folder for launch pages", {{"error", launch_folder.error()}});
  options.monitor = shell::model_monitor(system->env("TVL_MONITOR"));
  options.desktop_bus = "";  // the session bus: tray icon and notifications
  options.desktop = machine.desktop;
  return options;
}

// What the running shell hears besides the commands: a window closed outside the program, and
// a second start of the program on the instance socket.
void hear_windows_and_second_starts(shell::WebShell& web, shell::SingleInstance* guard) {
  web.set_viewer_closed_handler([&web](std::string_view label) {
    if (auto app = web.state<state::App>()) window_closed_outside(web, label, app->settings);
  });
  if (guard) {
    guard->listen([&web](std::vector<std::string> second_args, std::string cwd) {
      single_instance_handler(web, second_args, cwd);
    });
  }
}

// The steps of the program's end once the shell's loop is over.
void close_after_the_loop(shell::WebShell& web, shell::SingleInstance* guard) {
  // A game being recorded keeps its last seconds: the open segment is closed and listed first.
  if (auto recording = web.state<tasks::RecordingAtExit>()) recording->close(tasks::kExitCloseLimit);
  // What the log held back of the last minute is written before the program goes.
  log::write_held_back();
  if (guard) guard->stop();
  // A League client window moved aside for the champion-select panel goes back to its place.
  if (auto cs = web.state<champ_select::ChampSelect>()) cs->windows->put_client_back();
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // Warnings of the start (TVL_LOCAL_CA_FILE's among them) come before the log file opens.
  log::hold_early_events();
  // The signals that end the program are taken by the shell's loop, so they are blocked before
  // any thread exists (threads inherit the mask).
  platform::block_stop_signals();

  // Every platform layer is built here once and lent to the rest.
  auto machine = make_machine();
  auto& system = machine->system;

  // Many idle connections must not run the process out of descriptors.
  platform::raise_open_file_limit();
  auto private_folder = own_runtime_folder(*system);
  if (!private_folder) {
    std::fprintf(stderr, "Tovrel cannot start: %s\n", private_folder.error().c_str());
    return 1;
  }

  std::unique_ptr<shell::SingleInstance> guard;
  if (auto ends = claim_single_instance(*private_folder, guard_data_lock(*system), args, guard)) return *ends;

  auto options = shell_options(*machine, *private_folder);

  auto config = build_config_on_big_stack(*system);
  if (!config) {
    if (config.error().starts_with("unable to create thread")) return start_failed(config.error());
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 101;
  }
  options.config = std::move(*config);

  auto runtime = std::make_unique<runtime::Runtime>(kRuntimeWorkers);
  options.executor = runtime->executor();
  auto built = shell::WebShell::start(std::move(options));
  if (!built) return start_failed(built.error());
  auto& web = **built;
  web.set_command_handler([&web](shell::Invoke call) { return dispatch_command(web, std::move(call)); });

  if (auto ready = setup(web, *machine, args); !ready) return start_failed(ready.error());
  hear_windows_and_second_starts(web, guard.get());
  int code = web.run();
  close_after_the_loop(web, guard.get());
  // The program has no shutdown sequence: background tasks run until the process ends, so it
  // ends here without unwinding them (a task waiting on the network must not hold the exit).
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tvl::app
