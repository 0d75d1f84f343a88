#pragma once
// The sync loop: every few seconds it follows the League client and publishes its phase; after
// each look, apart from it, it runs the game-ended report and keeps the Riot account proof
// current, and, while the member is signed in, runs the sync through the schedule under the sync
// state's lock. They go side by side, so a long upload of the sync or a slow site call holds
// neither the phase nor the report.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "sync/account.hpp"
#include "sync/finished.hpp"
#include "sync/game_ended.hpp"
#include "sync/schedule.hpp"
#include "sync/steps.hpp"

namespace tvl::sync {

// What the loop needs of the application: the League client, the status, the site and the tasks
// it starts. The desktop program implements it over its App.
class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // A connected client, or the client state text saying why not ("admin", "abrindo", "riot",
  // "fechado"). Blocking (it reads the lockfiles): the loop runs it on the blocking pool.
  virtual std::expected<std::unique_ptr<LoopClient>, std::string> connect() = 0;
  virtual bool client_process_running() = 0;
  virtual void note_client_line(std::string line) = 0;
  virtual void set_client_state(std::string text) = 0;
  virtual std::string client_state() = 0;
  virtual void start_detection_report(std::string client_text) = 0;
  virtual bool signed_in() = 0;
  virtual SyncGate game_activity() = 0;
  virtual runtime::Task<ProofOutcome> prove_account(std::string id_token) = 0;
  virtual runtime::Task<void> reload_me_and_home() = 0;
  // Status writes; each answers whether the value changed.
  virtual bool set_verified_account(std::optional<std::string> riot_id) = 0;
  virtual bool set_schedule_status(bool held, std::optional<std::int64_t> next_sync) = 0;
  virtual void set_syncing(bool on) = 0;
  virtual void set_last_sync(std::int64_t at) = 0;
  virtual void set_busy_until(std::int64_t until) = 0;
  virtual void set_last_match(std::string link) = 0;
  virtual void emit_changed() = 0;
  // Called at the end of every block, with the state still held: the copy of the jobs that
  // readers who must not wait for a run take instead.
  virtual void keep_jobs(const SyncState& state) = 0;
  // After a run that sent a replay: the drills refresh flag and the coach-requested clips.
  virtual void after_replays_sent() = 0;
  virtual void start_refresh_home() = 0;
};

struct LoopParts {
  runtime::Clock& clock;
  LoopHost& host;
  GameEndedHost& game_ended;
  SyncSite& site;
  runtime::AsyncMutex& state_lock;
  SyncState& state;  // reached only under state_lock
  runtime::Notify& wake;
  std::filesystem::path data_dir;
};

class SyncLoop {
 public:
  explicit SyncLoop(LoopParts parts);
  // Runs until cancelled.
  runtime::Task<void> run();
  // One tick, its parts one after the other (the wait excluded); for its tests.
  runtime::Task<void> tick();
  // The wait before the next look at the client.
  runtime::Duration next_wait() const;

 private:
  // The client as the last look found it: connected or not, and its phase (none while it does
  // not answer). The report and the sync keep their own copy for the length of a pass.
  struct ClientView {
    std::shared_ptr<LoopClient> client;
    std::optional<std::string> phase;
  };
  // The parts, each at its own pace: the look at the client (and the detection report of a
  // client process whose API stays silent), then, woken by each look, the report part (the
  // game-ended report and the account proof) and the sync part (the gate and the sync's block).
  runtime::Task<void> follow_client();
  runtime::Task<void> report_part();
  runtime::Task<void> sync_part();
  runtime::Task<void> look_at_client(bool woken);
  runtime::Task<void> client_step();
  void silent_client_step();
  runtime::Task<void> report_step();
  runtime::Task<void> account_step(const ClientView& view);
  runtime::Task<void> sync_step();
  runtime::Task<void> run_block(const ClientView& view, std::string schedule_phase, SyncGate activity);
  // The steps of a block: the latest end of the fresh jobs' quick pace (none: no fresh job), the
  // run itself, what its pass reported, and the fresh jobs brought forward.
  static std::optional<std::int64_t> fresh_jobs_busy_until(const SyncState& state, std::int64_t now);
  runtime::Task<bool> sync_run(const ScheduleDecision& decision, const ClientView& view, SyncState& state,
                               std::int64_t now, SyncGate activity);
  bool apply_pass_report(const PassReport& report, bool triggered, std::int64_t now);
  static void hurry_fresh_jobs(SyncState& state, std::int64_t now);

  LoopParts p_;
  std::filesystem::path sync_path_, finished_path_, account_path_;
  SyncSchedule schedule_;
  ClientView view_;
  // Each look wakes the report part and the sync part.
  runtime::Notify report_due_, sync_due_;
  Finished finished_;
  std::int64_t history_checked_at_ = 0;
  AccountLink account_;
  std::optional<runtime::Instant> client_seen_since_;
  bool detection_started_ = false;
  std::string gate_text_;
  std::vector<std::int64_t> waiting_logged_;
  bool fast_ = false;
};

}  // namespace tvl::sync
