// The install hand-over: the program copies itself to the applier, writes the plan and ends so
// the applier can run the installer.
#include "files/atomic.hpp"
#include "files/digest.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/runtime.hpp"
#include "updater/folder.hpp"
#include "updater/glue.hpp"
#include "updater/version.hpp"

namespace tvl::updater {

namespace {

constexpr std::chrono::milliseconds kWatchdogAfter{5000};
constexpr std::chrono::milliseconds kCloseWaitAtMost{2000};
constexpr std::chrono::milliseconds kCloseBusyPoll{100};

// Copies the running program through "<name>.tmp" and a rename; the file system copies it piece
// by piece, so the program (tens of megabytes) is never read whole into memory.
std::expected<void, std::string> copy_file_fresh(const fs::path& from, const fs::path& to) {
  const auto tmp = files::tmp_path(to);
  std::error_code ec;
  fs::remove(tmp, ec);
  if (!fs::copy_file(from, tmp, fs::copy_options::none, ec)) return std::unexpected(ec.message());
  fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

void install_failed(shell::Shell& shell, const std::shared_ptr<UpdaterState>& s, const std::string& version,
                    const std::string& error) {
  log::warn(log::kUpdaterGlueTarget, "update install failed", {{"error", error}});
  s->installing.publish(false);
  take_to_tray(s->updates_dir);
  discard_pending(s->updates_dir);
  s->package.set(nullptr);
  set_update_error(*s, "Não deu pra instalar a v" + version);
  dispatch_update_event(shell, s, event::InstallFailed{});
}

// The file steps of the hand-over, in order; the first failure's text.
// The installer is the verified package file, kept in the private updates folder; the plan names
// its SHA-256, which the applier checks before running it.
std::expected<void, std::string> hand_over_files(UpdaterState& s, const PackageFile& package) {
  if (auto made = make_updates_folder(s.updates_dir); !made) return std::unexpected(files::store_error_display(made.error()));
  auto installer = package_path(s.updates_dir, package.version);
  if (!installer || *installer != package.file) return std::unexpected(std::string("version not usable in a file name"));
  // Read once more here, so a file that changed since is refused before the program ends.
  auto digest = files::file_sha256(*installer);
  if (!digest || digest->sha256 != package.facts.sha256)
    return std::unexpected(std::string("the package file changed since it was verified"));
  std::error_code perm;
  fs::permissions(*installer, fs::perms::owner_all, fs::perm_options::replace, perm);
  if (perm) return std::unexpected(perm.message());
  auto exe = s.host->own_executable();
  if (!exe) return std::unexpected(exe.error());
  auto copy = s.updates_dir / kApplierCopy;
  if (auto c = copy_file_fresh(*exe, copy); !c) return c;
  auto plan_path = s.updates_dir / kPlanFile;
  Plan plan{s.host->own_pid(),    installer->string(),    exe->string(),
            s.args,               s.current_version,      package.version,
            (s.updates_dir / kLastInstallFile).string(), package.facts.sha256};
  if (auto w = write_plan(plan_path, plan); !w) return std::unexpected(files::store_error_display(w.error()));
  return s.host->start_detached(copy, {"--apply-update", plan_path.string()});
}

}  // namespace

runtime::Task<void> install_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  bool asked = s->machine.with([](const UpdateMachine& m) { return m.clicked; });
  if (!asked && co_await game_running(*s)) {
    log::info(log::kUpdaterGlueTarget, "update install deferred: a game is running");
    dispatch_update_event(shell, s, event::InstallDeferred{});
    co_return;
  }
  auto work = runtime::blocking([&shell, s, asked] { hand_over(shell, s, asked); });
  co_await std::move(work);
}

void hand_over(shell::Shell& shell, std::shared_ptr<UpdaterState> s, bool asked) {
  auto stored = s->stored.get();
  auto package = s->package.get();
  // The package must be the stored update's, and never a version that is not newer.
  if (!stored || !package || package->version != stored->version ||
      !version_newer(package->version, s->current_version)) {
    set_update_error(*s, std::string("Não deu pra instalar: baixe de novo"));
    dispatch_update_event(shell, s, event::DownloadFailed{});
    return;
  }
  log::info(log::kUpdaterGlueTarget, "installing update", {{"from", s->current_version}, {"to", package->version}, {"asked", asked}});
  if (!asked) mark_to_tray(s->updates_dir);
  s->installing.publish(true);
  if (auto done = hand_over_files(*s, *package); !done) {
    install_failed(shell, s, package->version, done.error());
    return;
  }
  s->host->start_exit_watchdog(kWatchdogAfter);
  runtime::spawn(shell.executor(), "close for update", close_for_update(shell, s));
}

runtime::Task<void> close_for_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  auto deadline = s->clock->steady() + kCloseWaitAtMost;
  while (s->clock->steady() < deadline && s->host_probe && s->host_probe().busy) co_await s->clock->sleep_for(kCloseBusyPoll);
  log::info(log::kUpdaterGlueTarget, "closing for the update");
  shell.exit(0);
}

}  // namespace tvl::updater
