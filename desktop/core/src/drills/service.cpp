/*
 * Keeps the drill state and moves it on in timed passes. drills_ticker decides what is due and
 * calls drills_loop, which resends waiting reports, refreshes from the site, reads the owned
 * champions and ends with launch_practice. runner_step feeds key and screen events and a frame to
 * the runner. Shared state is reached through a DrillsGuard, which holds the mutex; the passes
 * here take it for short steps and not across a co_await.
 */
#include "drills/service.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

#include "api/api.hpp"
#include "drills/launcher.hpp"
#include "drills/screen.hpp"
#include "drills/upload.hpp"
#include "files/atomic.hpp"
#include "files/foreign.hpp"
#include "league/local.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/backoff.hpp"
#include "runtime/periodic.hpp"
#include "runtime/thread.hpp"

namespace tvl::drills {

namespace fs = std::filesystem;

// --- launch record ---

std::string_view launch_state_name(Launch::State s) {
  switch (s) {
    case Launch::State::Idle: return "idle";
    case Launch::State::Blocked: return "blocked";
    case Launch::State::ConfirmLeave: return "confirmLeave";
    case Launch::State::CreatingLobby: return "creatingLobby";
    case Launch::State::ChampSelect: return "champSelect";
    case Launch::State::Loading: return "loading";
    case Launch::State::InDrill: return "inDrill";
    case Launch::State::Failed: return "failed";
  }
  return "idle";
}

json::OrderedJson launch_json(const std::optional<Launch>& l) {
  json::OrderedJson o = json::OrderedJson::object();
  // No launch record reads as idle. A reason is added only for the two states that stopped the
  // launch.
  auto launch = l.value_or(Launch::idle());
  o["state"] = std::string(launch_state_name(launch.state));
  if (launch.state == Launch::State::Blocked || launch.state == Launch::State::Failed) o["reason"] = launch.reason;
  return o;
}

// --- state and lock ---

void DrillsState::stop_input_threads() {
  // The threads are detached, so nothing here waits for them to finish. They have to be halted
  // before the reset, which drops the handle needed for it.
  if (input_threads) input_threads->halt();
  input_threads.reset();
}

bool busy(const DrillsState& s) { return s.runner.has_value() || s.launch.has_value(); }

// Takes the state lock and notes how many exceptions are in flight, for the destructor to compare
// with. If an earlier guard was left by an exception, the runner, launch and input threads may be
// half changed and are dropped here; the lists and the armed drill stay.
DrillsGuard::DrillsGuard(DrillsService& service)
    : lock_(service.state_mutex_), state_(&service.state_), poisoned_(&service.poisoned_),
      exceptions_(std::uncaught_exceptions()) {
  // Reading and clearing the flag in one step makes the recovery run once per failure.
  if (poisoned_->exchange(false)) {
    state_->runner.reset();
    state_->launch.reset();
    state_->stop_input_threads();
    log::warn(log::kDrillsServiceTarget, "drills state recovered after a panic");
  }
}

DrillsGuard::~DrillsGuard() {
  // A higher count than at construction means this scope is being left by a new exception. Testing
  // for more than zero would also mark a guard that was made and ended normally during another
  // unwinding. The lock is a member and so is still held here.
  if (std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
}

DrillsService::DrillsService(DrillsConfig config, std::shared_ptr<net::HttpClient> loopback)
    : config_(std::move(config)), folder_(config_.data_dir / "drills"), loopback_(std::move(loopback)) {
  // Gives the list content before the first answer from the site arrives.
  state_.list = build_drill_list(catalog_folder());
}

std::optional<fs::path> DrillsService::catalog_folder() const { return config_.catalog; }

void DrillsService::note_seen() {
  auto now = clock().steady();
  std::lock_guard lock(seen_mutex_);
  // Asks for a refresh on the first sighting, or after a gap longer than the window; frequent
  // calls only move the time on.
  if (!seen_ || now - *seen_ > kSeenWindow) refresh_now.store(true);
  seen_ = now;
}

bool DrillsService::seen_recently() const {
  auto now = clock().steady();
  std::lock_guard lock(seen_mutex_);
  return seen_ && now - *seen_ <= kSeenWindow;
}

std::expected<std::shared_ptr<DrillsService>, std::string> new_drills_service(DrillsConfig config) {
  auto http = league::local_http(kLiveTimeout, config.client.root_pem);
  if (!http) return std::unexpected(std::string("loopback client"));
  return std::make_shared<DrillsService>(std::move(config), std::move(*http));
}

void rebuild_drill_list(DrillsService& service) {
  auto s = lock_drills(service);
  // Once the site has supplied a list, the folder's list no longer replaces it.
  if (s->site_list) return;
  s->list = build_drill_list(service.catalog_folder());
}

// --- ticker ---

std::chrono::milliseconds tick_delay(unsigned failed, bool drill_present) {
  // The drill's pace applies only without failures; after one, the wait grows with the failure
  // count, even during a drill.
  if (failed == 0) return drill_present ? kBusyTick : kIdleTick;
  return runtime::Backoff<std::chrono::milliseconds>{kBackoffBase, kBackoffMax}.after(failed);
}

runtime::Task<void> drills_ticker(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api,
                                  AccountKnown account_known) {
  auto& clock = service->clock();
  std::optional<runtime::Instant> last_site, last_owned;
  auto last_wall = clock.now();
  unsigned failed = 0;
  // A failed pass backs the next one off, so the pass counts its own failures.
  auto tick = [&]() -> runtime::Task<runtime::Next> {
    bool known = account_known && account_known();
    auto wall = clock.now();
    // Wall time that leaps between two passes, as after the machine slept, makes the site's data
    // count as old.
    if (wall - last_wall > kWallJump) service->refresh_now.store(true);
    last_wall = wall;
    bool watched = service->seen_recently();
    // The guard is a temporary that ends with this statement, so the lock is free before the pass
    // begins.
    if (!watched) watched = busy(*lock_drills(*service));
    auto now = clock.steady();
    bool site = false;
    if (known) {
      // The request is consumed only while the account is known; one made earlier waits for the
      // sign-in.
      if (service->refresh_now.exchange(false))
        site = true;
      else
        site = !last_site || now - *last_site >= (watched ? kSiteWatched : kSiteIdle);
    }
    bool owned = !last_owned || now - *last_owned >= (watched ? kOwnedWatched : kOwnedIdle);
    // Stamped before the work, so a pass that fails does not repeat these requests on its next try
    // but waits out the usual interval.
    if (site) last_site = now;
    if (owned) last_owned = now;
    try {
      co_await drills_loop(service, api, site, owned, known);
      failed = 0;
    } catch (const boost::system::system_error& e) {
      if (e.code() == boost::asio::error::operation_aborted) throw;  // the ticker itself is cancelled
      ++failed;
    } catch (...) {
      ++failed;
    }
    co_return tick_delay(failed, busy(*lock_drills(*service)));
  };
  // The first pass runs at once; after that each pass returns the delay to the next.
  runtime::Periodic every{.target = std::string(log::kDrillsServiceTarget), .failed = "drills tick failed",
                          .period = tick_delay(0, false), .first = runtime::Duration::zero()};
  auto loop = runtime::run_periodic(clock, std::move(every), std::move(tick));
  co_await std::move(loop);
}

// --- pass ---

namespace {

std::optional<Armed> armed_member(const std::expected<json::Json, api::ApiError>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("armed");
  if (it == answer->end() || it->is_null()) return std::nullopt;
  auto a = read_armed(*it);
  return a ? std::optional<Armed>(std::move(*a)) : std::nullopt;
}

// All or nothing: an empty list or a single unreadable entry rejects the whole catalogue, and the
// caller keeps the list it had.
std::optional<std::vector<Armed>> site_catalog(const json::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("catalog");
  if (it == answer.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::vector<Armed> list;
  for (const auto& e : *it) {
    auto a = read_armed(e);
    if (!a) return std::nullopt;
    list.push_back(std::move(*a));
  }
  return list;
}

// The waiting report files, in folder order: extension exactly ".json" after a non-empty stem.
std::vector<fs::path> waiting_reports(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (name.size() > 5 && name.ends_with(".json")) out.push_back(it->path());
  }
  return out;
}

runtime::Task<void> refresh_site(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api) {
  auto list = co_await api->send_value("GET", "/api/desktop/drills");
  std::optional<Armed> armed;
  if (list) {
    // An answer to the first request settles the armed drill even if it names none; the second
    // request is made only when the first failed.
    armed = armed_member(list);
  } else {
    auto only = co_await api->send_value("GET", "/api/desktop/drills/armed");
    armed = armed_member(only);
  }
  // Locked only after the last request, so a slow site never holds up others who need the state.
  auto s = lock_drills(*service);
  if (list) {
    if (auto catalog = site_catalog(*list)) {
      s->list = std::move(*catalog);
      s->site_list = true;
    }
    auto best = list->is_object() ? list->find("best") : list->end();
    s->best = list->is_object() && best != list->end() ? *best : json::Json(nullptr);
  }
  // A runner that exists is left alone, even if the site now names another drill. The copy for the
  // new runner must be taken before the next line moves `armed` away. With nothing armed in the
  // answers, the stored one is cleared.
  if (!s->runner && armed) s->runner = new_runner(*armed);
  s->armed = std::move(armed);
}

// Reports kept in memory because their file could not be written, on the passes that refresh
// from the site (as often as the folder's reports are sent again): written now when possible (the
// folder resend then takes them), else posted from memory.
runtime::Task<void> resend_unsaved(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api) {
  // Takes the whole list out under the lock, which is released at the end of the statement, and
  // works on it without the lock.
  auto unsaved = std::move(lock_drills(*service)->unsaved);
  for (auto& r : unsaved) {
    // A refused report is not posted again but goes straight to settling.
    if (r.refused) {
      co_await settle_unsaved_report(service, std::move(r), UploadOutcome::Refused);
      continue;
    }
    auto file = report_path(*service, r.id);
    auto work = runtime::blocking([file, report = r.report] { return write_report(file, report); });
    // Once the file is written, the copy in memory can go.
    if (co_await std::move(work)) continue;
    auto outcome = co_await upload_drill_session(service, api, file, r.report);
    co_await settle_unsaved_report(service, std::move(r), outcome);
  }
}

}  // namespace

runtime::Task<void> drills_loop(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api,
                                bool site, bool owned, bool known) {
  // Dropping the pointer here also keeps the launcher below from using an unknown account.
  if (!known) api.reset();
  if (site && api) {
    // Comes before the folder is listed, so that reports written just now are sent in this same
    // pass.
    co_await resend_unsaved(service, api);
    co_await refresh_site(service, api);
    auto folder = service->folder();
    auto listing = runtime::blocking([folder] { return waiting_reports(folder); });
    for (const auto& file : co_await std::move(listing)) {
      auto read = runtime::blocking([file] { return files::read(file); });
      auto text = co_await std::move(read);
      // A file that cannot be read stays where it is and is tried again on a later refresh.
      if (!text) continue;
      auto parsed = json::parse(*text);
      // Content that is not JSON is sent as null.
      json::Json value = parsed ? std::move(*parsed) : json::Json(nullptr);
      auto upload = upload_drill_session(service, api, file, std::move(value));
      co_await std::move(upload);
    }
  }
  if (owned) co_await owned_champions(service);
  // Comes last and does not depend on `site` or `owned`, so a drill moves on in passes where
  // neither is due.
  co_await launch_practice(service, api);
}

// Any failure on the way leaves the former list in place.
runtime::Task<void> owned_champions(std::shared_ptr<DrillsService> service) {
  auto client = co_await drills_client(service->config().client);
  if (!client) co_return;
  auto answer = co_await drills_lcu_request(*client, "GET", "/lol-champions/v1/owned-champions-minimal");
  if (!answer) co_return;
  auto list = owned_from(*answer);
  lock_drills(*service)->owned = std::move(list);
}

// --- runner step ---

namespace {

// The game's key bindings file is a few kilobytes; its folder may be writable by others.
constexpr std::size_t kMaxInputIniBytes = 1 << 20;

void start_input_threads(DrillsService& service, DrillsState& s) {
  // Shared ownership, because the detached threads may still read the flag after the state has let
  // go of its handle.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = SlotChannel::make();
  const auto& config = service.config();
  // Without a display layer no key ever comes.
  if (!config.input) sender.lose_input();
  if (config.input) {
    auto ini_path = input_ini_path(config.client.lockfile_path ? config.client.lockfile_path() : std::string());
    auto ini = files::read_foreign(ini_path, kMaxInputIniBytes);
    // A bindings file that cannot be read is treated as an empty one.
    auto bindings = read_key_bindings(ini ? *ini : std::string());
    // The key poller: owns its bindings and a sender; ends once the stop flag is set.
    runtime::start_thread("tvl-drill-keys", [input = config.input, bindings, sender, stop, timing = config.timing] {
      key_poll_loop(bindings, *input, sender, *stop, timing);
    }).detach();
    // Started only along with the key poller, since the watcher needs the input layer to tell
    // which window is in front.
    if (config.screen)
      // The screen watcher: owns its detector and a sender; ends once the stop flag is set.
      runtime::start_thread("tvl-drill-watch",
                            [input = config.input, screen = config.screen, sender, stop, timing = config.timing] {
                              screen_watch_loop(*input, *screen, sender, *stop, timing);
                            })
          .detach();
  }
  s.input_threads = InputThreads{std::move(stop), std::move(receiver)};
}

}  // namespace

// Runs under one lock from the events to the verdict. Events are drained before the tick, so the
// combo test sees the presses that came in since the last step. Returns true when the drill is
// over.
bool runner_step(DrillsService& service, std::int64_t now_ms, const std::optional<LiveFrame>& frame) {
  auto s = lock_drills(service);
  if (s->input_threads) {
    for (const auto& e : s->input_threads->events->drain()) {
      // Events from outside a running drill are still drained, but thrown away.
      if (!s->runner || !s->runner->started || s->runner->done) continue;
      // Puts the event on the clock of the samples, milliseconds since the start: 1002500 with a
      // start at 1000000 becomes 2500.
      auto w = static_cast<std::int64_t>(e.unix_ms) - s->runner->startedAtMs;
      if (e.source == EventSource::Key)
        s->runner->inputs.push_back({w, e.slot});
      else
        s->runner->screenCasts.push_back({w, e.slot, CastVia::Screen});
    }
  }
  if (!s->runner) {
    s->stop_input_threads();
    return false;
  }
  auto& r = *s->runner;
  // The second test catches a runner that was already done, for which runner_tick returns false.
  if (runner_tick(r, now_ms, frame) || (r.started && r.done)) {
    s->stop_input_threads();
    s->launch.reset();
    return true;
  }
  // Keys are read only once a combo drill has really started, so presses during the setup never
  // count. The last test prevents a second pair of threads.
  if (r.started && !r.done && r.kind.tag == DrillKind::Tag::Combo && !s->input_threads) start_input_threads(service, *s);
  return false;
}

}  // namespace tvl::drills
