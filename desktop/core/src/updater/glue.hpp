#pragma once
// The updater's glue around its state machine: the one shared record every updater task and
// command reaches, the single entry through which events reach the machine, the update view the
// pages show with the event "tvl://update" (sent only when the view changed), the update
// commands, the start-up with its check loop, the check and download actions and the install
// hand-over.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "league/live_client.hpp"
#include "net/http.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/watch.hpp"
#include "shell/shell.hpp"
#include "updater/machine.hpp"
#include "updater/source.hpp"

namespace tvl::updater {

namespace fs = std::filesystem;

// What the app core answers before every machine event and view: the League client's state text
// and whether the program's own work asks for quiet.
struct HostState {
  std::string client;
  bool busy = false;
};
using HostProbe = std::function<HostState()>;

// The operating system as the updater needs it. Linux: `make_updater_host`, built by the assembly;
// tests pass a double.
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  // Whether the game's own process runs.
  virtual bool game_process_running() = 0;
  // The full path of the running executable.
  virtual std::expected<fs::path, std::string> own_executable() = 0;
  virtual std::uint32_t own_pid() = 0;
  // Starts `program` with `args` in a session of its own, keeping no handle and not waiting.
  virtual std::expected<void, std::string> start_detached(const fs::path& program,
                                                          const std::vector<std::string>& args) = 0;
  // Starts the thread that ends the process with code 0 after `after`, whatever else runs.
  virtual void start_exit_watchdog(std::chrono::milliseconds after) = 0;
};

// A verified package file in the updates folder, with the version it is the package of and what
// its verification read (the hand-over names its SHA-256 in the plan).
struct PackageFile {
  std::string version;
  fs::path file;
  PackageFacts facts;
};

struct UpdaterState {
  // Fixed at start-up.
  fs::path updates_dir;
  std::string current_version;
  std::vector<std::string> args;  // the program's own arguments, given again after the install
  HostProbe host_probe;
  UpdaterConfig config;
  std::shared_ptr<UpdaterHost> host;
  runtime::Clock* clock = nullptr;
  std::shared_ptr<net::HttpClient> loopback;  // the game's local API
  std::string live_base{league::kLiveClientBase};  // whose statistics answer means a game runs
  bool just_updated = false;

  // Lock order where locks nest: machine, last check, progress, error; stored update, package.
  runtime::Locked<UpdateMachine> machine;
  runtime::Locked<std::optional<StoredUpdate>> stored;
  runtime::Locked<std::shared_ptr<const PackageFile>> package;
  runtime::Locked<std::optional<std::int64_t>> last_check;
  runtime::Locked<std::optional<std::string>> error;
  runtime::Locked<std::optional<std::uint8_t>> progress;
  runtime::Locked<std::optional<std::string>> manifest_etag;
  std::atomic<bool> game_running{false};
  // Set just before the hand-over to the update applier, cleared when starting the install fails.
  // While it is set the program counts a game as in progress and starts no new work.
  runtime::Watch<bool> installing{false};

  // Held while a view is sent, so two sends never interleave.
  std::mutex view_mutex;
  std::optional<json::OrderedJson> last_view;
};

UpdateContext update_context(UpdaterState& s);

// Runs the machine on one event, sends the view when it changed and starts the asked actions.
void dispatch_update_event(shell::Shell& shell, std::shared_ptr<UpdaterState> s, UpdateEvent e);
void emit_update_view(shell::Shell& shell, UpdaterState& s);
json::OrderedJson build_update_view(UpdaterState& s);
// The bar that asks the member to act: none while checking or up to date, or while the program
// updates by itself without a click.
std::optional<json::OrderedJson> update_bar(const UpdateMachine& m, const UpdateContext& ctx);
void set_update_error(UpdaterState& s, std::optional<std::string> text);

// The commands of the updates page.
json::OrderedJson update_view_command(UpdaterState& s);
void update_now_command(shell::Shell& shell, std::shared_ptr<UpdaterState> s);
void check_updates_command(shell::Shell& shell, std::shared_ptr<UpdaterState> s);
// Saves the switch first; a failed save fails the command with its error text and the machine
// is not told.
runtime::Task<std::expected<void, std::string>> set_auto_update_command(shell::Shell& shell,
                                                                       std::shared_ptr<UpdaterState> s, bool on);

// Actions the machine asks for, each its own task.
runtime::Task<void> check_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s);
runtime::Task<void> download_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s);
runtime::Task<void> install_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s);

// The hand-over to the applier copy; blocks on its file work. `asked`: the member clicked.
void hand_over(shell::Shell& shell, std::shared_ptr<UpdaterState> s, bool asked);
runtime::Task<void> close_for_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s);

// Start-up: what the update folder remembers, the shared state registered with the shell, and
// its tasks (applier copy removal, return to the tray, check loop).
struct UpdaterSetup {
  fs::path data_dir;
  std::string current_version;
  std::vector<std::string> args;
  HostProbe host_probe;
  UpdaterConfig config;
  std::shared_ptr<UpdaterHost> host;
  net::Trust game_trust;  // roots of the game's local API
  runtime::Clock* clock = nullptr;
};
std::shared_ptr<UpdaterState> start_updater(shell::Shell& shell, UpdaterSetup setup);

runtime::Task<void> update_check_loop(shell::Shell& shell, std::shared_ptr<UpdaterState> s);
runtime::Task<bool> game_running(UpdaterState& s);
std::optional<std::string> restore_stored_package(UpdaterState& s);
// The endpoint the loop probes: the first holding "releases.", else the last.
std::optional<std::string> manifest_endpoint(const UpdaterConfig& config);

// The built-in update host and key, each replaced by its setting when set: TVL_UPDATE_ENDPOINTS
// (addresses separated by blanks), TVL_UPDATE_PUBKEY; the update host's roots are the site's.
UpdaterConfig updater_config(std::optional<std::string> endpoints, std::optional<std::string> public_key,
                             net::Trust trust, std::string site_origin);

}  // namespace tvl::updater
