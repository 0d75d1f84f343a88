#pragma once
// The sync loop over the application: what the loop and its game-ended report need of the League
// client search, the status, the sign-in, the site and the tasks they start, and the loop task
// that setup starts.
#include <memory>

#include "coach/grades_watch.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "sync/game_ended.hpp"
#include "sync/loop.hpp"

namespace tvl::league {
class Locator;
}
namespace tvl::platform {
class System;
}

namespace tvl::state {
struct App;
}

namespace tvl::app {

class AppSyncHost final : public sync::LoopHost, public sync::GameEndedHost {
 public:
  // `client_root`: the League client's root in place of the game publisher's.
  AppSyncHost(shell::Shell& shell, std::shared_ptr<state::App> app, league::Locator& locator,
              const platform::System& system, std::optional<std::string> client_root = std::nullopt);

  // Both: a refresh token is stored.
  bool signed_in() override;

  // The loop.
  std::expected<std::unique_ptr<sync::LoopClient>, std::string> connect() override;
  bool client_process_running() override;
  void note_client_line(std::string line) override;
  void set_client_state(std::string text) override;
  std::string client_state() override;
  void start_detection_report(std::string client_text) override;
  sync::SyncGate game_activity() override;
  runtime::Task<sync::ProofOutcome> prove_account(std::string id_token) override;
  runtime::Task<void> reload_me_and_home() override;
  bool set_verified_account(std::optional<std::string> riot_id) override;
  bool set_schedule_status(bool held, std::optional<std::int64_t> next_sync) override;
  void set_syncing(bool on) override;
  void set_last_sync(std::int64_t at) override;
  void set_busy_until(std::int64_t until) override;
  void set_last_match(std::string link) override;
  void emit_changed() override;
  void keep_jobs(const sync::SyncState& state) override;
  void after_replays_sent() override;
  void start_refresh_home() override;

  // The game-ended report.
  bool game_process_running() override;
  std::optional<json::Json> home_data() override;
  std::optional<std::string> account_platform() override;
  runtime::Task<void> load_me() override;
  runtime::Task<std::expected<api::GameEnded, api::ApiError>> game_ended(std::int64_t game_id,
                                                                       std::string platform_id) override;
  runtime::Task<void> game_stored(std::int64_t game_id, std::string match_id) override;

 private:
  shell::Shell& shell_;
  std::shared_ptr<state::App> app_;
  league::Locator& locator_;
  const platform::System& system_;
  std::optional<std::string> client_root_;
};

// What the grades watch of a stored game reads of the state.
coach::GradesPeers grades_peers(std::shared_ptr<state::App> app);

// The sync loop task: runs until cancelled, over the app state and the site API.
// `client_root`: the machine's local peer root, trusted for the League client.
runtime::Task<void> sync_loop(shell::Shell& shell, std::shared_ptr<state::App> app, league::Locator& locator,
                              const platform::System& system, std::optional<std::string> client_root);

}  // namespace tvl::app
