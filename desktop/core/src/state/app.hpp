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
  std::optional<api::Me> me;  // the site's answer about the member: set by the account load
  bool not_linked = false;    // the site said there is no Riot ID: set by the account load
  bool operator==(const Account&) const = default;
};

// The sync state behind its asynchronous lock: the sync loop holds `lock` across a whole run;
// readers that must not wait only try it. `state` is touched only while holding `lock`.
struct SyncCell {
  runtime::AsyncMutex lock;  // held by the sync loop across a run, and by the replay queueing
  sync::SyncState state;     // the jobs and the finished games: loaded by make_app, changed under `lock`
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

// Built once by make_app; who changes each member after it is told beside it.
struct App {
  std::filesystem::path data_dir;       // the data folder; set once by make_app
  // Site clips to delete later: queued by the clip commands, sent by the deletion sender.
  clips::ClipDeleteQueue clip_deletes;
  std::shared_ptr<auth::Auth> auth;     // the member's session and sign-in; made once by make_app
  std::shared_ptr<api::Api> api;        // the site client; made once by make_app
  // The game the Live Client shows, published by the live-game recorder; announced again unchanged
  // when the presence switch changes, so the presence task reads it.
  runtime::Watch<league::LiveSession> live_session;
  // The member's switches: loaded by make_app, changed by the setting commands and the tray.
  runtime::Locked<Settings> settings;
  runtime::Locked<Account> account;  // the site account: set by the account load, emptied by sign-out
  SyncCell sync_state;               // the sync jobs: loaded by make_app, changed by the sync loop under its lock
  runtime::Notify sync_wake;         // wakes the sync loop: notified by `sign_in` and a running `sync_now`
  // The link of the newest done game: set by make_app and by the sync loop as a game is done.
  runtime::Locked<std::optional<std::string>> last_match;
  runtime::Locked<Status> status;  // what the pages and the tray show; `Status` says who writes each part
  // The site's home document: set by the home load, cleared by sign-out.
  runtime::Locked<std::optional<json::Json>> home_data;
  runtime::Locked<HomeLoad> home_load;  // how the last home load went: set by it, reset by sign-out
  runtime::Locked<capture::HardwareSurvey> hardware;  // the machine's survey: set once by the hardware task
  // The recording profile: chosen by the hardware task, stepped down by the recording controls.
  runtime::Locked<capture::RecordingProfile> profile{capture::no_video_profile()};
  // The jobs as the pages see them, copied by whoever last held the sync state's lock.
  runtime::Locked<std::vector<JobView>> jobs_snapshot;
  // The encoder the last recording ran on: set by the live-game recorder as its capture starts.
  runtime::Locked<std::optional<std::string>> encoder_in_use;
  // The text of the last failed clip upload, for the outcome report: set by the clip upload round.
  runtime::Locked<std::optional<std::string>> last_clip_error;
  clips::OwedMarks owed_marks;  // what sent clips still owe the site: changed by the clip uploads and `send_clip`
  // The current game's loading-screen grace: changed by each `game_activity` call.
  runtime::Locked<ActivityGate> activity_gate;
  // The updater's installing flag: set once the updater runs.
  runtime::Locked<std::shared_ptr<const runtime::Watch<bool>>> update_installing;

  // What the parts above are read through, set once by make_app.
  runtime::Clock* clock = nullptr;
  std::shared_ptr<platform::Processes> processes;  // the game-process check; none: no game process
  std::shared_ptr<platform::Registry> registry;    // the Windows version for diagnostics
  league::Locator* locator = nullptr;              // the client search; none: no search lines
  // A stored token a sign-out could not delete: marked by the token store, read by `sign_out`.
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
