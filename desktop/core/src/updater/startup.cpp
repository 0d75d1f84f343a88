// The updater's start-up and its check loop.
#include <sstream>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"
#include "runtime/runtime.hpp"
#include "updater/folder.hpp"
#include "updater/glue.hpp"
#include "updater/version.hpp"

namespace tvl::updater {

namespace {

// A new run leaves the updater idle this long before the restore and the first event; the periodic
// beats begin after that.
constexpr std::chrono::seconds kFirstCheckDelay{20};
constexpr std::chrono::seconds kBeat{15};
// Counted against the steady clock in update_beat: with a beat every 15 s, about 60 beats pass
// between two looks at the manifest.
constexpr std::chrono::seconds kProbeEvery{900};
constexpr std::chrono::seconds kGameProbeTimeout{2};
constexpr std::chrono::seconds kManifestProbeTimeout{10};
constexpr std::chrono::seconds kApplierCopyLifetime{90};
// With the 50 ms interval this bounds the wait for the main window at about 2 s.
constexpr int kReopenTries = 40;
constexpr std::chrono::milliseconds kReopenInterval{50};
constexpr const char* kMainWindow = "main";
constexpr const char* kReleaseHostMark = "releases.";
// The release host's manifest, the second of the built-in endpoints.
constexpr const char* kReleaseManifest = "https://releases.tovrel.gg/latest.json";
// The update key, a minisign public key: the base64 text of its public-key file.
constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREUxNEQ1MUMxNzc3OEU4NQpSV1NGam5jWEhOVVUzbThPSGVyVGxHUGQz"
    "NzhENGdOazY2L2pTV1o0djlJT0hOT1o5ZzhTb3BCZQo=";

// Both arguments must fit a task that outlives its caller: the path is taken by value, while the
// clock is a reference and has to live until the sleep ends.
runtime::Task<void> remove_applier_copy(runtime::Clock& clock, fs::path copy) {
  co_await clock.sleep_for(kApplierCopyLifetime);
  auto work = runtime::blocking([copy] {
    // The error code overload keeps a missing or still locked file from throwing; the copy then
    // simply stays where it is.
    std::error_code ec;
    fs::remove(copy, ec);
  });
  co_await std::move(work);
}

// Polls because the window may not exist yet when the task starts. The first window found is
// closed and the task ends; if none turns up within the tries, it ends without a log line.
runtime::Task<void> reopen_in_tray(shell::Shell& shell, runtime::Clock& clock) {
  for (int i = 0; i < kReopenTries; ++i) {
    if (auto w = shell.window(kMainWindow)) {
      (void)w->close();
      log::info(log::kUpdaterGlueTarget, "reopened in the tray after an automatic update");
      co_return;
    }
    co_await clock.sleep_for(kReopenInterval);
  }
}

// Visible ASCII and tab only; anything else is not kept.
bool usable_etag(const std::string& v) {
  // Read as unsigned char so that bytes from 128 up count as above 126 instead of negative. An
  // empty text passes.
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace

// A setting that is absent or empty falls back to its built-in value, each of the two on its own,
// so a custom address list can go with the built-in key.
UpdaterConfig updater_config(std::optional<std::string> endpoints, std::optional<std::string> public_key,
                             net::Trust trust, std::string site_origin) {
  UpdaterConfig c;
  if (endpoints && !endpoints->empty()) {
    std::istringstream in(*endpoints);
    // Addresses are separated by any whitespace, and their order is the order of asking. A text of
    // blanks alone gives an empty list, which manifest_endpoint answers with none.
    for (std::string e; in >> e;) c.endpoints.push_back(e);
  } else {
    c.endpoints = {site_origin + "/download/latest.json", kReleaseManifest};
  }
  c.public_key = public_key && !public_key->empty() ? *public_key : kUpdatePublicKey;
  c.trust = std::move(trust);
  return c;
}

// Picks the one address whose entity tag is followed, since the state keeps a single tag. With the
// built-in pair that is the second, found by its "releases." mark; a list without the mark gives
// its last entry.
std::optional<std::string> manifest_endpoint(const UpdaterConfig& config) {
  for (const auto& e : config.endpoints)
    if (e.find(kReleaseHostMark) != std::string::npos) return e;
  if (config.endpoints.empty()) return std::nullopt;
  return config.endpoints.back();
}

// The local request is made only when the host reports no game process. Having an answer is
// enough, its content is not looked at. The result is also stored in the state, which the caller
// must keep alive across the wait.
runtime::Task<bool> game_running(UpdaterState& s) {
  bool running = s.host && s.host->game_process_running();
  if (!running && s.loopback) {
    auto answer = co_await league::local_get(*s.loopback, s.live_base, std::string(league::kGameStatsPath));
    running = answer.has_value();
  }
  s.game_running.store(running);
  co_return running;
}

// Takes up a package kept by an earlier run, but only after the same signature check as a fresh
// download. It reads the whole file, so the check loop runs it as blocking work. Returns the
// version for the Start event.
std::optional<std::string> restore_stored_package(UpdaterState& s) {
  auto kept = load_pending(s.updates_dir, s.current_version);
  if (!kept) return std::nullopt;
  const auto& version = kept->pending.version;
  auto update = update_from_manifest(kept->pending.manifest);
  std::optional<PackageFacts> facts;
  // The manifest must still yield the version recorded beside it; otherwise the file is not even
  // read.
  if (update && update->version == version)
    if (auto verified = verify_kept(s.config, *update, kept->file)) facts = std::move(*verified);
  if (!facts) {
    log::warn(log::kUpdaterGlueTarget, "stored update package dropped (not verified)", {{"version", version}});
    discard_pending(s.updates_dir);
    return std::nullopt;
  }
  log::info(log::kUpdaterGlueTarget, "update package from the last run", {{"version", version}});
  // Set only once every check has passed, so the state never points to a package that was just
  // discarded.
  s.stored.set(*update);
  s.package.set(std::make_shared<const PackageFile>(PackageFile{version, kept->file, std::move(*facts)}));
  return version;
}

namespace {

// One beat of the check loop: a tick for the machine, and every probe period a look at the
// manifest's tag (a check when it changed or cannot be read).
runtime::Task<void> update_beat(shell::Shell& shell, std::shared_ptr<UpdaterState> s, runtime::Instant& next_probe) {
  auto& clock = *s->clock;
  co_await game_running(*s);
  if (clock.steady() < next_probe) {
    dispatch_update_event(shell, s, event::Tick{});
    co_return;
  }
  // Moved on before the request, so a probe that fails also waits a full period before the next
  // one.
  next_probe = clock.steady() + kProbeEvery;
  // Only an up-to-date machine can be served by an unchanged tag; in any other phase the period
  // ends in a full check.
  bool up_to_date = s->machine.with([](const UpdateMachine& m) { return m.phase.kind == Phase::Kind::UpToDate; });
  auto endpoint = manifest_endpoint(s->config);
  // Like the check, the probe asks over HTTPS only; anything else leaves it to the check.
  if (!up_to_date || !endpoint || !endpoint->starts_with("https://")) {
    dispatch_update_event(shell, s, event::CheckNow{});
    co_return;
  }
  net::ClientOptions options;
  options.trust = s->config.trust;
  options.timeout = kManifestProbeTimeout;
  options.user_agent = s->config.user_agent;
  net::HttpClient client(options);
  net::Request req;
  req.url = *endpoint;
  req.max_body = kMaxManifestBytes;  // past it the probe fails, and the check that follows says why
  // Without a stored tag the request is unconditional. The first answer, say 200, stores its tag
  // and leads to a check; from then on an unchanged manifest can answer 304.
  if (auto etag = s->manifest_etag.get()) req.headers.push_back({"if-none-match", *etag});
  auto answer = co_await client.send(std::move(req));
  if (!answer) {
    dispatch_update_event(shell, s, event::CheckNow{});
    co_return;
  }
  if (answer->status >= 200 && answer->status <= 299) {
    auto etag = answer->header("etag");
    // The tag is sent back as a header value, so one with control characters is dropped. A success
    // without a usable tag clears the old one, while a 304 leaves it in place.
    s->manifest_etag.set(etag && usable_etag(*etag) ? etag : std::nullopt);
  }
  if (answer->status == 304) {
    // An unchanged manifest counts as a completed check, so its time is recorded although the
    // machine only gets a tick.
    s->last_check.set(clock.unix_seconds());
    dispatch_update_event(shell, s, event::Tick{});
  } else {
    dispatch_update_event(shell, s, event::CheckNow{});
  }
}

}  // namespace

runtime::Task<void> update_check_loop(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  auto& clock = *s->clock;
  co_await clock.sleep_for(kFirstCheckDelay);
  co_await game_running(*s);
  // Must finish before Start is dispatched, because the event carries the restored version.
  auto restore = runtime::blocking([s] { return restore_stored_package(*s); });
  auto kept = co_await std::move(restore);
  dispatch_update_event(shell, s, event::Start{kept});
  auto next_probe = clock.steady() + kProbeEvery;
  runtime::Periodic every{.target = std::string(log::kUpdaterGlueTarget), .failed = "update beat failed",
                          .period = kBeat};
  // The beat holds next_probe by reference. It lives in this coroutine's frame, which stays alive
  // because the loop is awaited here and not spawned.
  auto loop = runtime::run_periodic(clock, std::move(every), [&] { return update_beat(shell, s, next_probe); });
  co_await std::move(loop);
}

// Reads what the last run left in the updates folder, fills the state, and only then spawns the
// loop. The folder and the running version are set first because the clean-up calls below use
// them.
std::shared_ptr<UpdaterState> start_updater(shell::Shell& shell, UpdaterSetup setup) {
  auto s = std::make_shared<UpdaterState>();
  s->updates_dir = setup.data_dir / "updates";
  s->current_version = setup.current_version;
  s->args = std::move(setup.args);
  s->host_probe = std::move(setup.host_probe);
  s->config = std::move(setup.config);
  s->host = std::move(setup.host);
  s->clock = setup.clock;

  remove_unfinished_downloads(s->updates_dir);
  UpdateMachine m;
  m.auto_update = load_prefs(s->updates_dir).auto_update;
  s->just_updated = drop_installed_pending(s->updates_dir, s->current_version);
  if (s->just_updated) log::info(log::kUpdaterGlueTarget, "update installed", {{"version", s->current_version}});
  if (auto o = take_last_install(s->updates_dir, s->current_version)) {
    log::info(log::kUpdaterGlueTarget, "update install result",
              {{"from", o->from}, {"to", o->to}, {"went_through", o->to == s->current_version},
               {"closed", closed_log_text(o->closed)}, {"closed_ms", o->closed_ms},
               {"installer", installer_log_text(o->installer)}, {"install_ms", o->install_ms}});
  }
  if (auto failed = load_failed(s->updates_dir, s->current_version)) {
    log::info(log::kUpdaterGlueTarget, "the last install of this version failed: tried again later", {{"version", failed->version}});
    // The stored time is when the failure stops counting: the time of the failed install plus the
    // retry delay.
    m.recent_failure = RecentFailure{failed->version, failed->at + kRetryAfterFailureS};
  }
  s->machine.set(m);

  runtime::spawn(shell.executor(), "applier copy removal", remove_applier_copy(*s->clock, s->updates_dir / kApplierCopy));
  // take_to_tray stands first so that it is called on every start, even when no update was
  // installed.
  if (take_to_tray(s->updates_dir) && s->just_updated)
    runtime::spawn(shell.executor(), "reopen in tray", reopen_in_tray(shell, *s->clock));

  net::ClientOptions loopback;
  loopback.trust = std::move(setup.game_trust);
  // Kept short because update_beat waits for this probe before it does anything else.
  loopback.timeout = kGameProbeTimeout;
  loopback.connect_timeout = kGameProbeTimeout;
  s->loopback = std::make_shared<net::HttpClient>(loopback);

  shell.manage(s);
  runtime::spawn(shell.executor(), "update check loop", update_check_loop(shell, s));
  return s;
}

}  // namespace tvl::updater
