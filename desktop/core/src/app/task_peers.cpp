/*
 * Builds the bundles that the background tasks work with out of the one shared `App`: the data
 * directory, the clock, the API, and single members lent through `piece`. Bigger bundles are put
 * together from smaller ones, so the folder, profile and hardware report bundles turn up again
 * inside the hardware, post-game and live ones. The shell and the system go in as bare addresses,
 * so both must outlive the bundles that hold them.
 */
#include "app/task_peers.hpp"

#include "state/app.hpp"
#include "tasks/interrupted_recordings.hpp"

namespace tvl::app {

using state::App;
using state::piece;

tasks::FolderPeers folder_peers(shell::Shell& shell, const std::shared_ptr<App>& app) {
  return {&shell, app->data_dir, app->clock, piece(app, &App::status), state::gates(app)};
}

tasks::ProfilePeers profile_peers(const std::shared_ptr<App>& app) {
  return {piece(app, &App::profile), piece(app, &App::hardware), piece(app, &App::settings), piece(app, &App::status)};
}

tasks::HardwareReportPeers hardware_report_peers(const std::shared_ptr<App>& app) {
  // The values are matched by position, so their order has to follow the bundle's own declaration.
  return {app->data_dir,
          app->api,
          piece(app, &App::status),
          piece(app, &App::hardware),
          piece(app, &App::encoder_in_use),
          app->registry};
}

tasks::HardwarePeers hardware_peers(shell::Shell& shell, const std::shared_ptr<App>& app,
                                    std::shared_ptr<capture::Hardware> machine, bool cpu_standin) {
  return {&shell, app->clock, std::move(machine), cpu_standin, profile_peers(app), hardware_report_peers(app)};
}

tasks::PostGamePeers post_game_peers(shell::Shell& shell, const std::shared_ptr<App>& app) {
  return {folder_peers(shell, app),
          app->api,
          piece(app, &App::settings),
          piece(app, &App::home_data),
          piece(app, &App::sync_state),
          piece(app, &App::last_clip_error),
          hardware_report_peers(app),
          tasks::media_cutter()};
}

tasks::RecordingUploadPeers recording_upload_peers(const std::shared_ptr<App>& app) {
  // The platforms are worked out when the task calls the function, from the sync state of that
  // moment, and the captured `app` keeps that state alive.
  return {app->data_dir, app->clock, app->api, state::gates(app), [app] { return state::job_platforms(app->sync_state); }};
}

tasks::ClipRoundPeers clip_round_peers(shell::Shell& shell, const std::shared_ptr<App>& app,
                                       const platform::System& system) {
  return {&shell,
          &system,
          state::clip_peers(app),
          piece(app, &App::status),
          piece(app, &App::settings),
          piece(app, &App::last_clip_error),
          state::gates(app)};
}

tasks::LivePeers live_peers(shell::Shell& shell, const std::shared_ptr<App>& app, league::Locator* locator,
                            const platform::System& system) {
  // Filled by member name; what is not set here keeps its default until the starter fills it in.
  tasks::LivePeers peers;
  peers.folder = folder_peers(shell, app);
  peers.profile = profile_peers(app);
  peers.registry = app->registry;
  peers.encoder_in_use = piece(app, &App::encoder_in_use);
  peers.live_session = piece(app, &App::live_session);
  peers.locator = locator;
  peers.system = &system;
  return peers;
}

}  // namespace tvl::app
