/*
 * Carries out the drill commands on the shared `DrillsService` and keeps the combo catalogue fresh
 * in the background. The commands and the view reach the service's state through `lock_drills`, so
 * each sees or changes it as one step. `refresh_combo_catalog` runs as a periodic loop beside
 * them: it asks the site for the catalogue, stores an accepted body and has the drill list rebuilt
 * from it.
 */
#include "drills/commands.hpp"

#include <openssl/rand.h>

#include <random>

#include "api/api.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"

namespace tvl::drills {

namespace {
constexpr std::size_t kUuidBytes = 16;
}

// Writes 16 random bytes as a version 4 UUID: 36 characters, with hyphens before bytes 4, 6, 8 and
// 10.
std::string new_client_session_id() {
  unsigned char b[kUuidBytes];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;  // the system source when OpenSSL's fails
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // The version goes into the high half of byte 6 and the variant into the top two bits of byte 8:
  // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < kUuidBytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

json::OrderedJson drills_view_of(DrillsService& service) {
  std::vector<Armed> list;
  json::Json best;
  std::optional<Armed> armed, current;
  std::optional<Launch> launch;
  std::optional<LiveView> live;
  std::optional<json::Json> result;
  Owned owned;
  {
    // The state is copied under the lock and turned into JSON after the block ends, so building
    // the view does not hold up other users of the service.
    auto s = lock_drills(service);
    list = s->list;
    best = s->best;
    armed = s->armed;
    launch = s->launch;
    if (s->runner) {
      live = runner_live_view(*s->runner, s->input_threads && s->input_threads->events->input_lost());
      current = s->runner->drill;
    }
    result = s->result;
    owned = s->owned;
  }
  json::OrderedJson v = json::OrderedJson::object();
  json::OrderedJson l = json::OrderedJson::array();
  for (const auto& a : list) l.push_back(armed_json(a));
  v["list"] = std::move(l);
  v["best"] = json::Codec<json::Json>::write(best);
  v["armed"] = armed ? armed_json(*armed) : json::OrderedJson(nullptr);
  v["launch"] = launch_json(launch);
  v["live"] = live ? live_view_json(*live) : json::OrderedJson(nullptr);
  v["current"] = current ? armed_json(*current) : json::OrderedJson(nullptr);
  v["result"] = result ? json::Codec<json::Json>::write(*result) : json::OrderedJson(nullptr);
  json::OrderedJson o = json::OrderedJson::array();
  for (const auto& [id, alias] : owned) o.push_back(json::OrderedJson::array({id, alias}));
  v["owned"] = std::move(o);
  return v;
}

std::expected<void, std::string> start_drill(DrillsService& service, const Armed& drill, std::uint64_t champion_id) {
  auto s = lock_drills(service);
  if (s->runner && s->runner->started && !s->runner->done) return std::unexpected(std::string(kDrillRunning));
  // The runner is built before any state changes, so an unknown drill leaves the previous runner
  // and result in place.
  auto runner = new_runner(drill);
  if (!runner) return std::unexpected(std::string(kUnknownDrill));
  s->runner = std::move(*runner);
  s->champion_id = champion_id;
  s->leave_confirmed = false;
  s->result.reset();
  s->result_session.reset();
  s->launch = Launch::idle();
  s->launch_since = service.clock().steady();
  return {};
}

// A running drill is only marked done and its runner stays; a runner not yet started, or already
// done, is dropped and the input threads are stopped. Cancelling a running drill twice therefore
// goes through both branches.
void cancel_drill(DrillsService& service) {
  auto s = lock_drills(service);
  s->launch.reset();
  if (!s->runner) return;
  if (s->runner->started && !s->runner->done) {
    s->runner->done = true;
    return;
  }
  s->runner.reset();
  s->stop_input_threads();
}

// The temporary lock lasts until the end of the statement, so the write is covered.
void confirm_leave(DrillsService& service) { lock_drills(service)->leave_confirmed = true; }

runtime::Task<void> refresh_combo_catalog(std::filesystem::path folder, std::shared_ptr<DrillsService> service,
                                          std::shared_ptr<api::Api> api, AccountKnown account_known) {
  auto& clock = service->clock();
  std::optional<runtime::Instant> last_fetch;
  bool known_before = false;
  auto pass = [&]() -> runtime::Task<void> {
    bool known = account_known && account_known();
    auto now = clock.steady();
    // A fetch is due when the account has just become known, on the first pass with a known
    // account, or once `kCatalogEvery` has passed since the last attempt.
    bool due = known && (!known_before || !last_fetch || now - *last_fetch >= kCatalogEvery);
    if (due) {
      // Set before the request, so a failed fetch also waits for the next due time instead of
      // repeating at each wake.
      last_fetch = now;
      // No tag comes back when the stored body no longer reads, so the site is then asked without
      // one. The file work runs on the blocking pool.
      auto etag_work = runtime::blocking([folder] { return stored_etag(folder); });
      auto etag = co_await std::move(etag_work);
      auto answer = co_await api->send_text_form("/api/combos/catalog", etag, kCatalogLimit);
      if (!answer) {
        log::warn(log::kDrillsCommandsTarget, "combo catalog not fetched, kept the stored copy",
                  {{"error", api::api_error_display(answer.error())}});
      } else if (answer->not_modified) {
        log::debug(log::kDrillsCommandsTarget, "combo catalog unchanged");
      } else {
        auto store = runtime::blocking(
            [folder, body = std::move(answer->body), tag = answer->etag] { return store_catalog(folder, body, tag); });
        if (co_await std::move(store)) {
          log::info(log::kDrillsCommandsTarget, "combo catalog updated", {{"etag", answer->etag}});
          // The new drills appear only after this rebuild, which reads the stored file again and
          // so must follow a successful store.
          auto rebuild = runtime::blocking([service] { rebuild_drill_list(*service); });
          co_await std::move(rebuild);
        } else {
          log::warn(log::kDrillsCommandsTarget, "combo catalog refused (not the full catalog), kept the stored copy");
        }
      }
    }
    // Updated on each completed pass, due or not, so an account that goes away and returns
    // triggers a fetch at once.
    known_before = known;
  };
  runtime::Periodic every{.target = std::string(log::kDrillsCommandsTarget), .failed = "combo catalog refresh failed",
                          .period = kCatalogWake, .first = runtime::Duration::zero()};
  auto loop = runtime::run_periodic(clock, std::move(every), std::move(pass));
  // Waiting here keeps this coroutine's locals alive, which `pass` captures by reference.
  co_await std::move(loop);
}

}  // namespace tvl::drills
