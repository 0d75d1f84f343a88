#pragma once
// The drills' one shared object: everything the drills page shows and the launcher and runner
// work on, behind one lock; the ticker that runs one service pass at a time; the pass itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drills/catalog.hpp"
#include "drills/client.hpp"
#include "drills/keys.hpp"
#include "drills/runner.hpp"
#include "league/live_client.hpp"
#include "net/http.hpp"
#include "platform/input.hpp"
#include "runtime/clock.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::drills {

inline constexpr std::chrono::milliseconds kLiveTimeout{800};

// --- the practice launcher's state ---
struct Launch {
  enum class State { Idle, Blocked, ConfirmLeave, CreatingLobby, ChampSelect, Loading, InDrill, Failed };
  State state = State::Idle;
  std::string reason;  // Blocked and Failed only
  bool operator==(const Launch&) const = default;
  static Launch idle() { return {}; }
  static Launch of(State s, std::string reason = {}) { return {s, std::move(reason)}; }
};
std::string_view launch_state_name(Launch::State s);
// {"state": name} plus "reason" for blocked and failed; no launch is idle.
json::OrderedJson launch_json(const std::optional<Launch>& l);

// The combo input threads while they run: their shared stop flag and the channel's receiver.
struct InputThreads {
  std::shared_ptr<std::atomic<bool>> stop;
  std::unique_ptr<SlotChannel::Receiver> events;
  // Tells the threads to stop; they end within one of their periods.
  void halt() const { stop->store(true); }
};

// A finished report whose file could not be written, kept for the next pass.
struct UnsavedReport {
  std::string id;
  json::Json report;
  bool refused = false;  // the site refused it: only its ".refused" file is still owed
};

using Owned = std::vector<std::pair<std::int64_t, std::string>>;

// Only ever touched while its lock is held (through `lock_drills`), never across a wait.
struct DrillsState {
  std::optional<std::uint64_t> champion_id;
  std::optional<Runner> runner;
  std::optional<InputThreads> input_threads;
  std::optional<Launch> launch;
  runtime::Instant launch_since{};
  std::optional<runtime::Instant> last_step;
  std::vector<Armed> list;
  Owned owned;
  std::optional<Armed> armed;
  json::Json best;
  std::optional<json::Json> result;
  // The report whose site answer belongs in `result`, so an older report's answer never lands
  // on a newer drill.
  std::optional<std::string> result_session;
  bool leave_confirmed = false;
  bool site_list = false;
  std::vector<UnsavedReport> unsaved;

  // Stops the input threads (if any) and drops their handles.
  void stop_input_threads();
};

// Where the service's peers are and what it runs on; the production values are the defaults.
struct DrillsConfig {
  std::filesystem::path data_dir;
  runtime::Clock* clock = nullptr;
  ClientPlace client;
  std::string live_base{league::kLiveClientBase};
  std::optional<std::filesystem::path> catalog;  // the combos folder; none: no stored combos
  std::shared_ptr<platform::Input> input;        // none: combo drills get no key presses
  std::shared_ptr<platform::Screen> screen;      // none: no screen casts
  ThreadTiming timing = ThreadTiming::real();
};

class DrillsService;

// The state lock's guard. A holder that ends by an exception marks the state poisoned, and the
// next `lock_drills` resets the drill and the launch before handing the state out.
class DrillsGuard {
 public:
  DrillsGuard(DrillsService& service);
  ~DrillsGuard();
  DrillsGuard(const DrillsGuard&) = delete;
  DrillsGuard& operator=(const DrillsGuard&) = delete;
  DrillsState* operator->() { return state_; }
  DrillsState& operator*() { return *state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  DrillsState* state_;
  std::atomic<bool>* poisoned_;
  int exceptions_;
};

class DrillsService {
 public:
  explicit DrillsService(DrillsConfig config, std::shared_ptr<net::HttpClient> loopback);

  const DrillsConfig& config() const { return config_; }
  runtime::Clock& clock() const { return *config_.clock; }
  const std::filesystem::path& folder() const { return folder_; }
  net::HttpClient& loopback() const { return *loopback_; }
  std::optional<std::filesystem::path> catalog_folder() const;

  // Forces a site refresh at the next tick that finds the account known.
  std::atomic<bool> refresh_now{true};

  // The body of `drills_seen`: a first ping after more than 5 s forces a refresh.
  void note_seen();
  // The page pinged at most 5 s ago.
  bool seen_recently() const;

 private:
  friend class DrillsGuard;
  DrillsConfig config_;
  std::filesystem::path folder_;
  std::shared_ptr<net::HttpClient> loopback_;
  mutable std::mutex seen_mutex_;  // never held with state_mutex_
  std::optional<runtime::Instant> seen_;
  std::mutex state_mutex_;
  std::atomic<bool> poisoned_{false};
  DrillsState state_;
};

// Builds the service; the error is "loopback client" when the loopback HTTP client cannot be made.
std::expected<std::shared_ptr<DrillsService>, std::string> new_drills_service(DrillsConfig config);

inline DrillsGuard lock_drills(DrillsService& s) { return DrillsGuard(s); }
// A drill or launch is present, whatever its state.
bool busy(const DrillsState& s);

// --- ticker and pass ---
inline constexpr std::chrono::milliseconds kSeenWindow{5000};
inline constexpr std::chrono::seconds kWallJump{120};
inline constexpr std::chrono::seconds kSiteWatched{30};
inline constexpr std::chrono::seconds kSiteIdle{300};
inline constexpr std::chrono::seconds kOwnedWatched{60};
inline constexpr std::chrono::seconds kOwnedIdle{300};
inline constexpr std::chrono::milliseconds kBusyTick{250};
inline constexpr std::chrono::milliseconds kIdleTick{1000};
inline constexpr std::chrono::milliseconds kBackoffBase{250};
inline constexpr std::chrono::milliseconds kBackoffMax{60'000};

// The delay after a tick: the back-off after failed passes, else by whether a drill is present.
std::chrono::milliseconds tick_delay(unsigned failed_passes, bool drill_present);

using AccountKnown = std::function<bool()>;
// The background task; never ends.
runtime::Task<void> drills_ticker(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api,
                                  AccountKnown account_known);
// One pass; errors of its calls are dropped.
runtime::Task<void> drills_loop(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api,
                                bool refresh_site, bool refresh_owned, bool account_known);

// Refreshes `owned` from the League client; a failure keeps the list.
runtime::Task<void> owned_champions(std::shared_ptr<DrillsService> service);

// Replaces the list with a fresh built-in and catalogue list unless the site's list is in use.
void rebuild_drill_list(DrillsService& service);

// --- runner step ---
// Drains the input channel, runs the tick, ends the drill or starts the combo input threads.
bool runner_step(DrillsService& service, std::int64_t now_ms, const std::optional<LiveFrame>& frame);

}  // namespace tvl::drills
