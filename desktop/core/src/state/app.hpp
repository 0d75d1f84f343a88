#pragma once
// The one shared application state, built once by setup and shared by reference count between the
// commands and every background task. Each part that changes has its own lock; every blocking
// lock is held only to copy or replace a value.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "state/activity.hpp"
#include "state/main_view.hpp"
#include "state/settings.hpp"
#include "state/status.hpp"
#include "capture/hw.hpp"
#include "capture/profile.hpp"
#include "champ_select/state.hpp"
#include "clips/deletes.hpp"
#include "clips/store.hpp"
#include "clips/peers.hpp"
#include "json/json.hpp"
#include "league/live.hpp"
#include "platform/processes.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"
#include "sync/store.hpp"

namespace tvl::api {
class Api;
}
namespace tvl::auth {
class Auth;
class TokenStore;
}  // namespace tvl::auth
namespace tvl::platform {
class Registry;
class System;
}  // namespace tvl::platform
namespace tvl::league {
class Locator;
}
namespace tvl::shell {
class Shell;
}

namespace tvl::state {

// The member's site account. Empty while unknown; `not_linked` only once the site said the member
// has no Riot ID, so a site that is merely unreachable never shows the member as unlinked.
struct Account {
  std::optional<api::Me> me;
  bool not_linked = false;
  bool operator==(const Account&) const = default;
};

// The sync state behind its asynchronous lock: the sync loop holds `lock` across a whole run;
// readers that must not wait only try it. `state` is touched only while holding `lock`.
struct SyncCell {
  runtime::AsyncMutex lock;
  sync::SyncState state;
  // The (game id, platform id) pairs of the jobs as last copied by the lock's holder, for readers
  // that must not wait for a sync run (which holds the lock across its site calls).
  runtime::Locked<clips::KnownPlatforms> platforms;
};

// A sign-out whose stored refresh token could not be deleted: the store then answers "no token"
// for the rest of the run, so no session is made again from it. A new sign-in clears the mark.
class SignOutMark {
 public:
  bool marked() const { return marked_.get(); }
  void set(bool on) { marked_.set(on); }

 private:
  runtime::Locked<bool> marked_;
};

struct App {
  std::filesystem::path data_dir;
  clips::ClipDeleteQueue clip_deletes;
  std::shared_ptr<auth::Auth> auth;
  std::shared_ptr<api::Api> api;
  // Announced again unchanged when the presence switch changes, so the presence task reads it.
  runtime::Watch<league::LiveSession> live_session;
  runtime::Locked<Settings> settings;
  runtime::Locked<Account> account;
  SyncCell sync_state;
  runtime::Notify sync_wake;
  runtime::Locked<std::optional<std::string>> last_match;
  runtime::Locked<Status> status;
  runtime::Locked<std::optional<json::Json>> home_data;
  runtime::Locked<HomeLoad> home_load;
  runtime::Locked<capture::HardwareSurvey> hardware;
  runtime::Locked<capture::RecordingProfile> profile{capture::no_video_profile()};
  runtime::Locked<std::vector<JobView>> jobs_snapshot;
  runtime::Locked<std::optional<std::string>> encoder_in_use;
  runtime::Locked<std::optional<std::string>> last_clip_error;
  clips::OwedMarks owed_marks;
  runtime::Locked<ActivityGate> activity_gate;
  // The updater's installing flag, once the updater runs.
  runtime::Locked<std::shared_ptr<const runtime::Watch<bool>>> update_installing;

  // What the parts above are read through.
  runtime::Clock* clock = nullptr;
  std::shared_ptr<platform::Processes> processes;  // the game-process check; none: no game process
  std::shared_ptr<platform::Registry> registry;    // the Windows version for diagnostics
  league::Locator* locator = nullptr;              // the client search; none: no search lines
  std::shared_ptr<SignOutMark> sign_out_mark = std::make_shared<SignOutMark>();

  std::filesystem::path settings_file() const { return data_dir / "settings.json"; }
  std::filesystem::path art_dir() const { return data_dir / "art"; }
};

// The link of the done job nearest the end of the job list.
std::optional<std::string> last_done_link(const sync::SyncState& state);

// Whether a process snapshot holds the game's process; no snapshot counts as no.
bool game_process_in(const platform::ProcessSnapshot& snapshot);
// Whether the game's own process runs: one fresh snapshot per call, never cached.
bool game_process_running(App& app);

// "<product name> <display version> build <build>" from the registry; blank parts when unknown.
std::string windows_version(const platform::Registry* registry);

// Whether a refresh token is stored (asked of the store on every call).
bool signed_in(App& app);

// Whether the updater is handing over to the update applier.
bool installing_update(App& app);

// The gates.
bool in_game(App& app);
GameActivity game_activity(App& app);
inline bool match_started(App& app) { return game_activity(app) == GameActivity::InMatch; }
bool uploads_allowed(App& app);

// What the champion-select assistant reads of the app state.
// Asks the token store before it takes the settings lock: the store may be a slow round trip.
champ_select::AssistantInputs champ_select_inputs(App& app);

// What the updater asks before it installs: the client state and whether the program is busy.
HoldProbe update_hold_probe(App& app);

// The (game id, platform id) pairs of the sync jobs, without ever waiting for the sync loop: the
// last copy while a run holds the state.
clips::KnownPlatforms job_platforms(SyncCell& sync);
clips::KnownPlatforms platforms_of(const sync::SyncState& state);
// What the readers that never wait see of the jobs (the jobs' view, their platforms), copied by
// the one holding the state's lock.
void keep_job_copies(App& app, const sync::SyncState& state);

// One piece of the state, lent to a task: it keeps the whole state alive while the task holds it.
template <class T>
std::shared_ptr<T> piece(const std::shared_ptr<App>& app, T App::*member) {
  return std::shared_ptr<T>(app, &((*app).*member));
}

// The gates over this state, for the tasks that ask them.
Gates gates(std::shared_ptr<App> app);

// What the clip commands and the deletion sender reach of the state; keeps the state alive.
clips::ClipPeers clip_peers(std::shared_ptr<App> app);


// The job list without ever waiting for the sync loop: the last list while a run holds the state.
std::vector<JobView> jobs_view(App& app);
MainView main_view(App& app);

}  // namespace tvl::state
