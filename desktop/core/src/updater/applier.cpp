/*
 * Carries out an update plan from a file once the application is meant to close: it waits for the
 * old process, ends it if needed, runs the installer, brings the application back, records the
 * outcome and deletes the plan. The sequence is written against the ApplySystem interface, and the
 * Linux class here supplies the real processes and clocks. That class is built for one pid, so the
 * entry point taking a factory reads the plan first to learn it, then hands over to the one that
 * checks and runs the plan.
 */
#include "updater/applier.hpp"

#include <thread>

#include "platform/processes.hpp"
#include "platform/spawn.hpp"
#include "runtime/clock.hpp"
#include "updater/host.hpp"
#include "updater/signature.hpp"

namespace tvl::updater {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWaitForClose{10'000};
constexpr milliseconds kWaitAfterKill{5'000};
constexpr milliseconds kInstallerLimit{90'000};
constexpr milliseconds kInstallerPoll{200};
constexpr std::uint64_t kWaitAfterLaunchMs = 15'000;
constexpr milliseconds kRelaunchPoll{500};
// A killed installer is reaped within moments; the wait is bounded all the same.
constexpr milliseconds kReapAfterKill{60'000};
constexpr int kSignalExitBase = 128;
// The installer's two arguments: install silently, as an update.
const std::vector<std::string> kInstallerArgs = {"/S", "/UPDATE"};

// Gives 0 instead of wrapping round when the later reading is the smaller one.
std::uint64_t elapsed(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

// Waiting and killing act only on the process opened in the constructor; a pid that could not be
// opened, or another one, counts as already gone.
class LinuxApplySystem final : public ApplySystem {
 public:
  LinuxApplySystem(std::uint32_t app_pid, std::unique_ptr<platform::Processes> processes)
      : app_(platform::WatchedProcess::open(app_pid)), processes_(std::move(processes)),
        start_(std::chrono::steady_clock::now()) {}

  bool wait_for_exit(std::uint32_t pid, milliseconds limit) override {
    if (!app_ || app_->pid() != pid) return true;
    return app_->wait_for(limit);
  }
  void kill(std::uint32_t pid) override {
    if (app_ && app_->pid() == pid) app_->kill();
  }
  // NotStarted covers a file that cannot be opened, a hash that differs and a failed start; its 0
  // is no exit code.
  Installer run_installer(const std::string& path, const std::string& sha256, milliseconds limit) override {
    // The bytes hashed are the bytes of the file that is started.
    auto program = platform::HeldProgram::open(path);
    if (!program || sha256_hex(program->bytes()) != sha256) return {Installer::Kind::NotStarted, 0};
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), kInstallerArgs.begin(), kInstallerArgs.end());
    auto child = platform::spawn(argv, {.new_session = true, .program_fd = program->fd()});
    if (!child) return {Installer::Kind::NotStarted, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Looked at before the deadline, so an installer that ends during the last poll still
      // reports its exit. An end by signal 9 gives 137.
      if (auto end = child->wait_for(milliseconds(0))) {
        // A signal counts as the exit status a shell would show for it.
        return {Installer::Kind::Exit, end->signal != 0 ? kSignalExitBase + end->signal : end->code};
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      (void)child->wait_for(kInstallerPoll);
    }
    // The second wait collects the killed process; its result does not matter, as the outcome is a
    // timeout either way.
    child->kill();
    (void)child->wait_for(kReapAfterKill);
    return {Installer::Kind::TimedOut, 0};
  }
  // Matches by file name, not by full path. This process is left out so that it cannot take itself
  // for the application.
  bool is_running(const std::string& app, std::uint32_t excluded) override {
    auto name = std::filesystem::path(app).filename().string();
    if (name.empty()) return false;
    return !platform::processes_named(*processes_, name, {platform::own_pid(), excluded}).empty();
  }
  bool launch(const std::string& app, const std::vector<std::string>& args) override {
    std::vector<std::string> argv = {app};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program starts in its own folder, as it would from its shortcut.
    auto child = platform::spawn(argv, {.new_session = true, .working_dir = std::filesystem::path(app).parent_path()});
    if (!child) return false;
    child->detach();
    return true;
  }
  void sleep(milliseconds d) override { std::this_thread::sleep_for(d); }
  std::uint64_t now_ms() override {
    // Counted from construction on the steady clock, so only differences mean anything, and
    // changes to the system time do not disturb the waits.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  std::uint64_t unix_now() override {
    return static_cast<std::uint64_t>(runtime::unix_seconds(std::chrono::system_clock::now()));
  }

 private:
  std::optional<platform::WatchedProcess> app_;
  std::unique_ptr<platform::Processes> processes_;
  std::chrono::steady_clock::time_point start_;
};

// Polls until the application shows up or the wait after a launch is over.
bool seen_within_wait(const Plan& plan, ApplySystem& system) {
  // The deadline is tested before the process list, so an application that appears during the last
  // sleep is missed here; relaunch looks once more after each wait for that reason.
  auto deadline = system.now_ms() + kWaitAfterLaunchMs;
  for (;;) {
    if (system.now_ms() >= deadline) return false;
    if (system.is_running(plan.app, plan.pid)) return true;
    system.sleep(kRelaunchPoll);
  }
}

// Starts the application at most twice and waits up to about 15 seconds after each start. The
// result of launch is ignored because the process list decides; an application that is already
// running needs no start.
bool relaunch(const Plan& plan, ApplySystem& system) {
  // The old instance's pid never counts as the application being back.
  if (system.is_running(plan.app, plan.pid)) return true;
  (void)system.launch(plan.app, plan.args);
  if (seen_within_wait(plan, system)) return true;
  if (system.is_running(plan.app, plan.pid)) return true;
  (void)system.launch(plan.app, plan.args);
  if (seen_within_wait(plan, system)) return true;
  return system.is_running(plan.app, plan.pid);
}

}  // namespace

std::unique_ptr<ApplySystem> make_apply_system(std::uint32_t app_pid, std::unique_ptr<platform::Processes> processes) {
  return std::make_unique<LinuxApplySystem>(app_pid, std::move(processes));
}

// Accepts a plan only if the installer and the result file lie directly in the plan's own folder
// under the expected names. Paths are normalised first, so "/u/x/../p" is compared as "/u/p", and
// relative ones are refused. The hash is checked here for its length only.
bool plan_is_confined(const Plan& plan, const std::filesystem::path& plan_path) {
  auto folder = std::filesystem::absolute(plan_path).lexically_normal().parent_path();
  std::filesystem::path installer(plan.installer), result(plan.result);
  if (!installer.is_absolute() || !result.is_absolute()) return false;
  installer = installer.lexically_normal();
  result = result.lexically_normal();
  return installer.parent_path() == folder && is_package_name(installer.filename().string()) &&
         result == folder / kLastInstallFile && plan.installer_sha256.size() == 64;
}

// No step's failure stops the next: the installer runs even if the old process is still there, and
// the application is started again even if the installer failed. The outcome tells what happened
// at each step.
Outcome run_apply_plan(const Plan& plan, ApplySystem& system) {
  Outcome o;
  o.from = plan.from;
  o.to = plan.to;
  auto t0 = system.now_ms();
  if (system.wait_for_exit(plan.pid, kWaitForClose)) {
    o.closed = Closed::ByItself;
  } else {
    system.kill(plan.pid);
    o.closed = system.wait_for_exit(plan.pid, kWaitAfterKill) ? Closed::Ended : Closed::StillRunning;
  }
  auto t1 = system.now_ms();
  o.closed_ms = elapsed(t0, t1);
  o.installer = system.run_installer(plan.installer, plan.installer_sha256, kInstallerLimit);
  // Includes opening and hashing the installer, not just its run.
  o.install_ms = elapsed(t1, system.now_ms());
  o.app_back = relaunch(plan, system);
  o.at = system.unix_now();
  return o;
}

// Returns 2 for a plan that cannot be read or is not confined, leaving the file in place;
// otherwise 0 if the application is back and 1 if not.
int apply_update(const std::filesystem::path& plan_path, ApplySystem& system) {
  auto plan = read_plan(plan_path);
  if (!plan || !plan_is_confined(*plan, plan_path)) return 2;
  auto outcome = run_apply_plan(*plan, system);
  (void)write_record_text(plan->result, outcome_text(outcome));
  std::error_code ec;
  // Removed only after the outcome is written, whatever that outcome was, so a finished plan is
  // not run again. A failed removal does not change the return value.
  std::filesystem::remove(plan_path, ec);
  return outcome.app_back ? 0 : 1;
}

// Reads the plan only for its pid, so that the system can open that process early; the other
// overload reads it again and makes the checks.
int apply_update(const std::filesystem::path& plan_path, const SystemFor& system_for) {
  auto plan = read_plan(plan_path);
  if (!plan) return 2;
  auto system = system_for(plan->pid);
  return apply_update(plan_path, *system);
}

}  // namespace tvl::updater
