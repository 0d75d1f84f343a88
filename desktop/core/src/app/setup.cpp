#include "app/setup.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <type_traits>

#include "api/api.hpp"
#include "api/origins.hpp"
#include "app/account.hpp"
#include "app/champ_select_host.hpp"
#include "app/drills_host.hpp"
#include "app/entry.hpp"
#include "app/log_minutes.hpp"
#include "app/machine.hpp"
#include "app/make_app.hpp"
#include "app/main_window.hpp"
#include "app/sync_host.hpp"
#include "app/task_peers.hpp"
#include "app/tray.hpp"
#include "coach/coach.hpp"
#include "embed/version.hpp"
#include "files/atomic.hpp"
#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "log/targets.hpp"
#include "net/trust.hpp"
#include "platform/autostart.hpp"
#include "platform/system.hpp"
#include "presence/presence.hpp"
#include "runtime/locked.hpp"
#include "state/app.hpp"
#include "state/settings.hpp"
#include "tasks/recovery_watch.hpp"
#include "updater/glue.hpp"

namespace tvl::app {

namespace {

struct DataFolder {
  std::filesystem::path dir;
  bool contents_open = false;  // left open to others by an earlier version: closed at the end of the start
};

// Makes the data folder and its layout and sends the log into it. A folder that cannot be
// written is said on the standard error, as the log kept in it is lost too.
std::expected<DataFolder, std::string> open_data_folder(platform::System& system) {
  auto data_dir = files::resolve_data_dir(system.local_data_dir());
  if (!data_dir) return std::unexpected(data_dir.error());
  auto made = files::create_layout(*data_dir);
  if (!made) return std::unexpected(made.error());
  if (auto why = files::unwritable(*data_dir)) {
    // The log lives in that folder too: the standard error is the one place left to say it.
    std::fprintf(stderr, "Tovrel cannot write its data folder %s (%s): settings, recordings and the log are not kept\n",
                 data_dir->c_str(), files::io_kind_name(*why).c_str());
    std::fflush(stderr);
  }
  if (system.env("TVL_LOG") == "debug") log::set_file_level(log::Level::Debug);
  log::install_file_sink(*data_dir / "logs" / "tovrel-app.log");
  return DataFolder{*data_dir, made->contents_open};
}

// The folders and files of a data folder that was open to others, on the blocking pool: the
// folder itself was closed before anything else, so nobody else reaches them meanwhile.
runtime::Task<void> close_data_folder(std::filesystem::path data_dir) {
  auto work = runtime::blocking([data_dir] { return files::close_contents(data_dir); });
  auto changed = co_await std::move(work);
  log::info(log::kAppTarget, "data folder closed to other users", {{"entries", changed}});
}

// The sync loop, then the clips and recordings: the clip upload round and the recording upload
// task.
void start_sync_and_uploads(shell::Shell& shell, Machine& machine, const std::shared_ptr<state::App>& app) {
  auto& system = *machine.system;
  runtime::spawn(shell.executor(), "sync loop", sync_loop(shell, app, *machine.locator, system, machine.local_root));
  runtime::spawn(shell.executor(), "clip upload round", tasks::clip_upload_round(clip_round_peers(shell, app, system)));
  runtime::spawn(shell.executor(), "recording upload", tasks::upload_recordings(recording_upload_peers(app)));
}

// After the uploads, in this order:
// - drills and coach: the combos folder, their registered states, the combo catalogue refresh
//   and the drills ticker;
// - champion select: its registered state, the overlay follower and the champion-select watcher;
// - the updater and the Discord presence.
std::expected<void, std::string> start_features(shell::Shell& shell, Machine& machine,
                                                const std::shared_ptr<state::App>& app,
                                                const std::filesystem::path& data_dir,
                                                const std::vector<std::string>& args) {
  auto& system = *machine.system;
  if (auto drills = start_drills(shell, app, machine); !drills) return std::unexpected(drills.error());
  shell.manage(coach::new_coach(app->api, data_dir));
  start_champ_select(shell, app, machine, champ_select_windows(shell, machine));
  start_app_updater(shell, machine, app, args);
  auto presence_on = [app] { return app->settings.with([](const state::Settings& s) { return s.discordPresence; }); };
  runtime::spawn(shell.executor(), "discord presence",
                 presence::discord_presence(*app->clock, presence_on, app->live_session.subscribe(),
                                            presence::english_texts(system.ui_language()),
                                            presence::PresenceHost{machine.local_pipes, system.process_id()}));
  return {};
}

// Recording starts its work last: the interrupted-recording job, the post-game task and the
// live-game recorder task.
void start_recording_work(shell::Shell& shell, Machine& machine, const std::shared_ptr<state::App>& app) {
  auto& system = *machine.system;
  runtime::spawn(shell.executor(), "interrupted recordings", tasks::recover_at_start(folder_peers(shell, app)));
  runtime::spawn(shell.executor(), "post-game recording", tasks::post_game_recording(post_game_peers(shell, app)));
  tasks::start_live_recorder(live_peers(shell, app, machine.locator.get(), system), machine.local_root,
                             tasks::OwnedCapturePaths{machine.gpu_path, machine.library_path});
}

}  // namespace

void start_app_updater(shell::Shell& shell, Machine& machine, std::shared_ptr<state::App> app,
                       const std::vector<std::string>& args) {
  auto& system = *machine.system;
  updater::UpdaterSetup u;
  u.data_dir = app->data_dir;
  u.current_version = embed::kAppVersion;
  u.args = args;
  u.host_probe = [app] {
    auto probe = update_hold_probe(*app);
    return updater::HostState{std::move(probe.client), probe.busy};
  };
  auto origins = api::site_origins(system);
  u.config = updater::updater_config(system.env("TVL_UPDATE_ENDPOINTS"), system.env("TVL_UPDATE_PUBKEY"),
                                     api::site_trust(system), origins.empty() ? std::string() : origins.front());
  u.config.user_agent = api::user_agent();
  u.host = machine.updater_host;
  u.game_trust = net::Trust::pinned(machine.local_root);
  u.clock = app->clock;
  auto state = updater::start_updater(shell, std::move(u));
  app->update_installing.set(std::shared_ptr<const runtime::Watch<bool>>(state, &state->installing));
}

shell::Image default_icon() {
  // A dark rounded tile with the brand's cyan ring.
  shell::Image img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto* p = &img.rgba[(y * 32 + x) * 4];
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double d = std::sqrt(dx * dx + dy * dy);
      bool ring = d >= 8 && d <= 12;
      p[0] = ring ? 34 : 11;
      p[1] = ring ? 230 : 12;
      p[2] = ring ? 255 : 9;
      p[3] = 255;
    }
  }
  return img;
}

std::expected<void, std::string> setup(shell::Shell& shell, Machine& machine,
                                       const std::vector<std::string>& args) {
  auto& system = *machine.system;
  auto data_folder = open_data_folder(system);
  if (!data_folder) return std::unexpected(data_folder.error());
  const auto& data_dir = data_folder->dir;
  system.lower_priority();
  log::install_panic_hook();
  runtime::spawn(shell.executor(), "log minutes", log_minutes(runtime::system_clock()));

  // The sign-in and site clients, the stored settings, sync state and clip deletions, the shared
  // state with its last match; the origin choice runs beside the rest of the start.
  auto app = make_app(machine, data_dir, runtime::system_clock());
  api::start_origin_choice(shell.executor(), app->api);
  shell.manage(app);

  auto tray = std::make_shared<TrayState>();
  auto icon = default_icon();
  if (icon.rgba.empty()) return std::unexpected(std::string("bundled icon"));
  if (auto r = shell.set_tray(tray_icon(shell, app, tray, icon)); !r) return std::unexpected(shell::error_text(r.error()));

  log::info(log::kAppTarget, "started", {{"version", embed::kAppVersion}});

  runtime::spawn(shell.executor(), "account and home", account_and_home_task(shell, app));
  runtime::spawn(shell.executor(), "hardware report",
                 tasks::hardware_task(hardware_peers(shell, app, machine.hardware, machine.capture_standin)));

  state::set_autostart(shell.autostart(), app->settings.with([](const state::Settings& s) { return s.autostart; }));

  std::error_code ec;
  bool to_tray = std::filesystem::exists(data_dir / "updates" / "to-tray", ec);
  if (!to_tray && !has_tray_flag(args)) show_main_window(shell, ShowReason::Launch);

  shell::Shell* s = &shell;
  runtime::spawn(shell.executor(), "tray status", tray_status_loop([s] { return s->tray(); }, app, tray, icon));
  start_sync_and_uploads(shell, machine, app);
  if (auto started = start_features(shell, machine, app, data_dir, args); !started) return started;
  start_recording_work(shell, machine, app);
  if (data_folder->contents_open)
    runtime::spawn(shell.executor(), "data folder closing", close_data_folder(data_folder->dir));
  return {};
}

}  // namespace tvl::app
