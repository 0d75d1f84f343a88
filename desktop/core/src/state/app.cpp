/*
 * Reads the shared App for the pages, the gates and the background tasks. Most answers copy values
 * out under a short lock and then decide on the copies, so process snapshots and token checks run
 * without the status or settings lock. Job readers only try the sync lock and fall back to the
 * last copy when a run holds it. The bundles lent to tasks share ownership of the App, so their
 * callbacks stay valid.
 */
#include "state/app.hpp"

#include "api/api.hpp"
#include "auth/auth.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"

namespace tvl::state {

std::string windows_version(const platform::Registry* registry) {
  constexpr std::string_view kKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  auto value = [&](std::string_view name) {
    if (!registry) return std::string();
    return registry->text(platform::Hive::LocalMachine, kKey, name).value_or("");
  };
  // The separators stay when values are missing, so a null registry gives only spaces and the word
  // "build".
  return value("ProductName") + " " + value("DisplayVersion") + " build " + value("CurrentBuild");
}

bool game_process_in(const platform::ProcessSnapshot& snapshot) {
  if (!snapshot) return false;
  for (const auto& p : *snapshot)
    for (const auto& n : p.names)
      if (is_game_process_name(n)) return true;
  return false;
}

bool game_process_running(App& app) { return app.processes && game_process_in(app.processes->snapshot()); }

std::optional<std::string> last_done_link(const sync::SyncState& state) {
  for (auto it = state.jobs.rbegin(); it != state.jobs.rend(); ++it)
    if (auto* done = std::get_if<sync::state::Done>(&it->state)) return done->match_url;
  return std::nullopt;
}

bool signed_in(App& app) { return app.auth && app.auth->signed_in(); }

bool installing_update(App& app) {
  // The local shared pointer keeps the watch alive while it is read. It is null until the updater
  // has set it, which counts as not installing.
  auto flag = app.update_installing.get();
  return flag && flag->get();
}

clips::KnownPlatforms platforms_of(const sync::SyncState& state) {
  clips::KnownPlatforms out;
  for (const auto& job : state.jobs) out.emplace_back(job.game.game_id, job.game.platform_id);
  return out;
}

// Refreshes both copies together, so the fallbacks of jobs_view and job_platforms come from the
// same state.
void keep_job_copies(App& app, const sync::SyncState& state) {
  app.jobs_snapshot.set(job_views(state));
  app.sync_state.platforms.set(platforms_of(state));
}

clips::KnownPlatforms job_platforms(SyncCell& sync) {
  // The guard must live until the list is built, as sync.state may be read only under the lock. A
  // successful try also renews the copy for readers that find the lock taken later.
  auto guard = sync.lock.try_lock();
  if (!guard) return sync.platforms.get();
  auto list = platforms_of(sync.state);
  sync.platforms.set(list);
  return list;
}

clips::ClipPeers clip_peers(std::shared_ptr<App> app) {
  clips::ClipPeers peers;
  peers.data_dir = app->data_dir;
  peers.clock = app->clock;
  peers.api = app->api;
  // This pointer aims at the member but shares ownership of the whole App. Storing the peers
  // inside the App would therefore make a cycle that never frees it.
  peers.deletes = std::shared_ptr<clips::ClipDeleteQueue>(app, &app->clip_deletes);
  peers.owed_marks = std::shared_ptr<clips::OwedMarks>(app, &app->owed_marks);
  peers.signed_in = [app] { return signed_in(*app); };
  peers.known_platforms = [app] { return job_platforms(app->sync_state); };
  return peers;
}

Gates gates(std::shared_ptr<App> app) {
  Gates g;
  g.in_game = [app] { return in_game(*app); };
  g.game_process = [app] { return game_process_running(*app); };
  g.installing_update = [app] { return installing_update(*app); };
  g.uploads_allowed = [app] { return uploads_allowed(*app); };
  return g;
}


bool in_game(App& app) {
  auto [client, recording] =
      app.status.with([](const Status& s) { return std::pair{s.client, s.recordingGame.has_value()}; });
  if (installing_update(app)) return true;
  // Passes false because the update was already checked above, which also spares a process
  // snapshot during an install.
  return in_game_now(false, game_process_running(app), client, recording);
}

GameActivity game_activity(App& app) {
  if (installing_update(app)) return GameActivity::InMatch;
  ActivityInputs in;
  std::string client;
  app.status.with([&](const Status& s) {
    client = s.client;
    in.recording = s.recordingGame.has_value();
    in.live_seen_at = s.live_seen_at;
  });
  // in.client is only a view, so it is set after the copy is filled, and the local string must
  // outlive the decision below.
  in.client = client;
  in.strong_pc = app.hardware.with([](const capture::HardwareSurvey& h) { return strong_pc(h.cpu_threads, h.ram_gb); });
  in.now = app.clock->unix_seconds();
  in.game_process = game_process_running(app);
  // The gate is locked last and only for the decision, after the slower process check is done.
  return app.activity_gate.with([&](ActivityGate& gate) { return decide_activity(gate, in); });
}

bool uploads_allowed(App& app) {
  bool auto_clips = app.settings.with([](const Settings& s) { return s.autoClips; });
  bool game = in_game(app);
  return uploads_allowed_now(auto_clips, game, signed_in(app));
}

champ_select::AssistantInputs champ_select_inputs(App& app) {
  champ_select::AssistantInputs in;
  in.phase = app.status.with([](const Status& s) { return s.client; });
  in.signed_in = signed_in(app);
  app.settings.with([&](const Settings& s) {
    in.rank_set = s.rankSet;
    in.experimental = s.experimentalChampBuild;
    in.auto_runes = s.autoRunes;
    in.push_client = s.pushClient;
  });
  return in;
}

HoldProbe update_hold_probe(App& app) {
  std::int64_t now = app.clock->unix_seconds();
  return app.status.with([&](const Status& s) { return hold_probe(s, now); });
}

std::vector<JobView> jobs_view(App& app) {
  auto guard = app.sync_state.lock.try_lock();
  if (!guard) return app.jobs_snapshot.get();
  auto list = job_views(app.sync_state.state);
  app.jobs_snapshot.set(list);
  return list;
}

MainView main_view(App& app) {
  MainView v;
  auto account = app.account.get();
  v.jobs = jobs_view(app);
  v.signedIn = signed_in(app);
  bool stored_again = signed_in(app);
  v.site = app.api ? app.api->site_origin() : std::string();
  // The one order in which these locks are ever held together.
  app.settings.with([&](const Settings& settings) {
    v.settings = settings;
    // Holding all four locks at once keeps the view from mixing different moments of these values.
    // Code that nested any of them in another order could deadlock with this.
    app.status.with([&](const Status& status) {
      v.status = status;
      app.last_match.with([&](const std::optional<std::string>& last) {
        v.lastMatch = last;
        app.home_data.with([&](const std::optional<json::Json>& home) { v.home = home; });
      });
    });
  });
  v.now = app.clock->unix_seconds();
  v.homeLoad = app.home_load.get();
  if (account.me) v.riotId = account.me->riot_id;
  // Needs the site's own word: a missing account alone does not show the member as unlinked.
  v.notLinked = stored_again && !account.me && account.not_linked;
  return v;
}

}  // namespace tvl::state
