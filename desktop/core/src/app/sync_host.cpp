/*
 * Connects the sync loop to the running application. sync_loop builds one AppSyncHost, which
 * serves the loop and its game-ended report alike, and runs the loop over it until it ends. The
 * host keeps little of its own: its answers come from the shared app state and the client locator,
 * and its setters write back to that state. Longer side work is spawned on the shell's executor so
 * that the loop does not wait for it.
 */
#include "app/sync_host.hpp"

#include "drills/service.hpp"

#include "api/api.hpp"
#include "app/account.hpp"
#include "app/task_peers.hpp"
#include "coach/grades_watch.hpp"
#include "drills/service.hpp"
#include "embed/version.hpp"
#include "league/lcu_client.hpp"
#include "league/locate.hpp"
#include "platform/system.hpp"
#include "shell/shell.hpp"
#include "state/app.hpp"
#include "state/status.hpp"
#include "sync/api_site.hpp"
#include "sync/detection.hpp"
#include "sync/lcu_host.hpp"
#include "tasks/masking.hpp"
#include "tasks/queue_replays.hpp"
#include "tasks/requested_clips.hpp"

namespace tvl::app {

namespace {

// The client state the member sees when no connection could be made.
std::string unconnected_state(const league::LcuError& e) {
  // These words are stored as the client state and compared or shown elsewhere as they stand; an
  // error kind without its own case counts as the client being closed.
  switch (e.kind) {
    case league::LcuError::Kind::Elevated: return "admin";
    case league::LcuError::Kind::Starting: return "abrindo";
    case league::LcuError::Kind::RiotClientOnly: return "riot";
    default: return "fechado";
  }
}

sync::SyncGate gate_of(state::GameActivity a) {
  switch (a) {
    case state::GameActivity::Free: return sync::SyncGate::Free;
    case state::GameActivity::Loading: return sync::SyncGate::LoadingScreen;
    case state::GameActivity::InMatch: return sync::SyncGate::InMatch;
  }
  // Reached only by a value outside the enumerators, which then does not hold the sync back.
  return sync::SyncGate::Free;
}

}  // namespace

// The shell, the locator and the system are kept by reference and must outlive the host; the app
// state is shared.
AppSyncHost::AppSyncHost(shell::Shell& shell, std::shared_ptr<state::App> app, league::Locator& locator,
                         const platform::System& system, std::optional<std::string> client_root)
    : shell_(shell), app_(std::move(app)), locator_(locator), system_(system), client_root_(std::move(client_root)) {}

bool AppSyncHost::signed_in() { return state::signed_in(*app_); }

// On failure the error is not a message but the client state word from unconnected_state, such as
// "admin" for an elevated client. On success the caller owns the connection.
std::expected<std::unique_ptr<sync::LoopClient>, std::string> AppSyncHost::connect() {
  auto client = league::lcu_connect(locator_, client_root_);
  if (!client) return std::unexpected(unconnected_state(client.error()));
  return std::make_unique<sync::ConnectedLcu>(std::move(*client));
}

bool AppSyncHost::client_process_running() {
  // Either process is enough; the second search runs only when the first finds nothing.
  return locator_.find_process("LeagueClientUx.exe") || locator_.find_process("LeagueClient.exe");
}

void AppSyncHost::note_client_line(std::string line) { locator_.note_client_line(std::move(line)); }

void AppSyncHost::set_client_state(std::string text) {
  // The notice to the pages is handed over as a callback, so state::set_client_state decides when
  // it goes out; nothing is emitted here directly.
  state::set_client_state(app_->status, text, [this] { shell::emit_changed(shell_); });
}

std::string AppSyncHost::client_state() {
  return app_->status.with([](const state::Status& s) { return s.client; });
}

// Gathers the facts before it returns, then sends them from a task of its own. The caller gets no
// word of how the sending went.
void AppSyncHost::start_detection_report(std::string client_text) {
  sync::DetectionFacts facts;
  facts.app_elevated = locator_.app_elevated();
  facts.app_version = embed::kAppVersion;
  facts.attempts = locator_.client_search_lines();
  facts.client = std::move(client_text);
  facts.os = state::windows_version(app_->registry.get());
  auto names = tasks::user_names(system_);
  facts.profile = std::move(names.profile);
  facts.user = std::move(names.user);
  // The lambda captures nothing on purpose: a coroutine keeps its parameters in its own frame,
  // while captures would die with the lambda object at the end of this statement. The task thus
  // holds the app state and the facts, and does not need this host.
  runtime::spawn(shell_.executor(), "client detection report",
                 [](std::shared_ptr<state::App> app, sync::DetectionFacts facts) -> runtime::Task<void> {
                   co_await sync::send_detection_report(*app->api, std::move(facts));
                 }(app_, std::move(facts)));
}

sync::SyncGate AppSyncHost::game_activity() { return gate_of(state::game_activity(*app_)); }

runtime::Task<sync::ProofOutcome> AppSyncHost::prove_account(std::string id_token) {
  auto outcome = co_await sync::send_account_proof(*app_->api, std::move(id_token));
  co_return outcome;
}

// The home data is loaded after the account, whatever the account load answered, as its result is
// dropped.
runtime::Task<void> AppSyncHost::reload_me_and_home() {
  (void)co_await app::load_me(*app_);
  co_await load_home(*app_);
}

bool AppSyncHost::set_verified_account(std::optional<std::string> riot_id) {
  // The exchange stores the new account and returns the old one, so the result is true only on a
  // change: from none to "A" gives true, from "A" to "A" gives false. riot_id is copied, not
  // moved, because it is compared afterwards.
  return app_->status.with([&](state::Status& s) { return std::exchange(s.verifiedAccount, riot_id) != riot_id; });
}

bool AppSyncHost::set_schedule_status(bool held, std::optional<std::int64_t> next_sync) {
  return app_->status.with([&](state::Status& s) {
    // Compared before the two writes below, which would otherwise make the answer false each time.
    // A change in either value is enough: the same next sync with held going from false to true
    // returns true.
    bool changed = s.syncHeld != held || s.nextSync != next_sync;
    s.syncHeld = held;
    s.nextSync = next_sync;
    return changed;
  });
}

// Writes the status without telling the pages, as do the two setters after it; emit_changed is the
// separate call for that.
void AppSyncHost::set_syncing(bool on) {
  app_->status.with([&](state::Status& s) { s.syncing = on; });
}

void AppSyncHost::set_last_sync(std::int64_t at) {
  app_->status.with([&](state::Status& s) { s.lastSync = at; });
}

void AppSyncHost::set_busy_until(std::int64_t until) {
  app_->status.with([&](state::Status& s) { s.fast_sync_until = until; });
}

void AppSyncHost::set_last_match(std::string link) { app_->last_match.set(std::move(link)); }

void AppSyncHost::emit_changed() { shell::emit_changed(shell_); }

// Copies from the state it is given, not from the one in the app state, and takes no lock itself.
void AppSyncHost::keep_jobs(const sync::SyncState& state) { keep_job_copies(*app_, state); }

// The flag is raised only if a drills service is registered with the shell; the clips task starts
// in either case.
void AppSyncHost::after_replays_sent() {
  // The drills module raises its refresh flag here, and the coach module sends the clips a coach
  // asked for of the games just sent.
  if (auto drills = shell_.state<drills::DrillsService>()) drills->refresh_now.store(true);
  runtime::spawn(shell_.executor(), "coach-requested clips", tasks::cut_requested_clips(folder_peers(shell_, app_), app_->api));
}

void AppSyncHost::start_refresh_home() {
  runtime::spawn(shell_.executor(), "home refresh", home_refresh_task(shell_, app_));
}

bool AppSyncHost::game_process_running() { return state::game_process_running(*app_); }

std::optional<json::Json> AppSyncHost::home_data() { return app_->home_data.get(); }

// None while no account is loaded, so the caller must handle a missing platform.
std::optional<std::string> AppSyncHost::account_platform() {
  auto account = app_->account.get();
  if (!account.me) return std::nullopt;
  return account.me->platform;
}

// The app:: is needed: inside the class, the plain name finds this method instead of the free
// function. A failed load is not reported to the caller.
runtime::Task<void> AppSyncHost::load_me() { (void)co_await app::load_me(*app_); }

runtime::Task<std::expected<api::GameEnded, api::ApiError>> AppSyncHost::game_ended(std::int64_t game_id,
                                                                                  std::string platform_id) {
  json::Json body{{"gameId", game_id}, {"platformId", std::move(platform_id)}};
  auto r = co_await app_->api->game_ended(std::move(body));
  co_return r;
}

// Follow-up once the site has a game. The grades watch is spawned first and runs beside the rest,
// while queueing the replay and reloading the home data are awaited in turn.
runtime::Task<void> AppSyncHost::game_stored(std::int64_t game_id, std::string match_id) {
  runtime::spawn(shell_.executor(), "grades watch", coach::watch_grades(shell_, grades_peers(app_), match_id));
  std::vector<tasks::GameToQueue> games{{game_id, std::nullopt}};
  co_await tasks::queue_replays(app_->sync_state, *app_->clock, app_->data_dir, std::move(games),
                               "the site stored the game");
  co_await load_home(*app_);
  // Comes last, so pages that read again on this notice find the reloaded home data.
  shell::emit_changed(shell_);
}

// Both callbacks share ownership of the app state and read it at each call, so a changed notice
// setting or client state counts while a watch is running.
coach::GradesPeers grades_peers(std::shared_ptr<state::App> app) {
  coach::GradesPeers peers;
  peers.clock = app->clock;
  peers.api = app->api;
  peers.client_state = [app] { return app->status.with([](const state::Status& s) { return s.client; }); };
  peers.notice_wanted = [app] { return app->settings.with([](const state::Settings& s) { return s.gradeNotice; }); };
  return peers;
}

runtime::Task<void> sync_loop(shell::Shell& shell, std::shared_ptr<state::App> app, league::Locator& locator,
                              const platform::System& system, std::optional<std::string> client_root) {
  AppSyncHost host(shell, app, locator, system, std::move(client_root));
  sync::ApiSite site(*app->api);
  // The host is passed twice, once for each of its two interfaces. Host and site are declared
  // before the loop and live in this coroutine's frame, so they outlast it across each suspension.
  // The lock goes along with the sync state it belongs to.
  sync::SyncLoop loop(sync::LoopParts{*app->clock, host, host, site, app->sync_state.lock, app->sync_state.state,
                                      app->sync_wake, app->data_dir});
  co_await loop.run();
}

}  // namespace tvl::app
