/*
 * Checks how an update is applied: wait for the old program to end, kill it if needed, run the
 * installer, then see that the program is back or start it. run_apply_plan does this through the
 * ApplySystem interface, and apply_update wraps it with reading the plan file, writing the outcome
 * and giving an exit code. The first tests use a fake system with virtual time; the later ones
 * start real processes and look them up in /proc, so they need Linux.
 */
#include "updater/applier.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/factories.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "updater/host.hpp"
#include "updater/signature.hpp"

namespace tvl::updater {
namespace {

using std::chrono::milliseconds;

// The real process layer, as the assembly builds it.
std::unique_ptr<ApplySystem> real_system(std::uint32_t app_pid) {
  return make_apply_system(app_pid, platform::make_processes());
}

// Virtual time: every wait and sleep moves `now` on.
class FakeApplySystem final : public ApplySystem {
 public:
  std::optional<std::uint64_t> app_ends_at;  // none: never ends
  // False stands for a process that survives being killed.
  bool ends_when_killed = true;
  bool killed = false;
  Installer installer{Installer::Kind::Exit, 0};
  std::optional<int> back_after_launch;  // the app shows up this many launches in
  bool back_from_start = false;
  int launches = 0;
  std::vector<std::string> launch_args;
  // The pid given to each is_running call as the one not to count.
  std::vector<std::uint32_t> excluded;
  std::uint64_t now = 0;

  // Time moves only as far as needed: to the moment the app ends when that lies within the limit,
  // the limit itself included, or else by the whole limit. std::max keeps the clock from going
  // back when the app had already ended.
  bool wait_for_exit(std::uint32_t, milliseconds limit) override {
    // After a kill that works, the next wait succeeds without any time passing.
    if (killed && ends_when_killed) return true;
    if (app_ends_at && *app_ends_at <= now + limit.count()) {
      now = std::max(now, *app_ends_at);
      return true;
    }
    now += limit.count();
    return false;
  }
  void kill(std::uint32_t) override { killed = true; }
  // A run takes 1000 ms, which is the install_ms the sequence test expects.
  Installer run_installer(const std::string&, const std::string&, milliseconds) override {
    now += 1000;
    return installer;
  }
  // With back_after_launch at 1 the app is seen from the first launch on. With neither field set
  // it never comes back, however often it is launched.
  bool is_running(const std::string&, std::uint32_t ex) override {
    excluded.push_back(ex);
    return back_from_start || (back_after_launch && launches >= *back_after_launch);
  }
  bool launch(const std::string&, const std::vector<std::string>& args) override {
    ++launches;
    launch_args = args;
    return true;
  }
  void sleep(milliseconds d) override { now += d.count(); }
  std::uint64_t now_ms() override { return now; }
  std::uint64_t unix_now() override { return 1'700'000'000; }
};

// The installer and the result file both lie in dir, which is to be the folder of the plan file
// too; apply_update refuses a plan where they do not.
Plan plan_in(const std::filesystem::path& dir) {
  return Plan{7, (dir / "Tovrel-App-0.1.46-setup.exe").string(), "/opt/t/tovrel_app", {"--minimized"}, "0.1.45",
              "0.1.46", (dir / "last-install.json").string(), std::string(64, '0')};
}

TEST(Applier, Sequence) {
  test::TempDir dir;
  auto plan = plan_in(dir.path());

  FakeApplySystem gone;
  // The app has ended by time 0, so the first wait succeeds and no kill is needed.
  gone.app_ends_at = 0;
  gone.back_after_launch = 1;
  auto o = run_apply_plan(plan, gone);
  EXPECT_EQ(o.closed, Closed::ByItself);
  EXPECT_FALSE(gone.killed);
  EXPECT_TRUE(o.app_back);
  EXPECT_EQ(gone.launch_args, (std::vector<std::string>{"--minimized"}));
  EXPECT_EQ(o.install_ms, 1000u);
  // The old instance's pid never counts as the application being back.
  for (auto ex : gone.excluded) EXPECT_EQ(ex, 7u);

  // This app ends neither by itself nor when killed, so the waits run to their limits, 15,000 ms
  // in all. The update goes on regardless, and as the app is found running there is no launch.
  FakeApplySystem stubborn;
  stubborn.ends_when_killed = false;
  stubborn.back_from_start = true;  // the installer started it
  o = run_apply_plan(plan, stubborn);
  EXPECT_EQ(o.closed, Closed::StillRunning);
  EXPECT_EQ(o.closed_ms, 15'000u);
  EXPECT_EQ(stubborn.launches, 0);

  FakeApplySystem never;
  never.app_ends_at = 0;
  o = run_apply_plan(plan, never);
  EXPECT_FALSE(o.app_back);
  // The applier launches a second time when the first brings nothing back, and then gives up.
  EXPECT_EQ(never.launches, 2);
  EXPECT_EQ(o.at, 1'700'000'000u);
  // The outcome is still written and the exit code says the app is not back.
  dir.write("apply-plan.json", "");
  ASSERT_TRUE(write_plan(dir / "apply-plan.json", plan));
  EXPECT_EQ(apply_update(dir / "apply-plan.json", never), 1);
  EXPECT_TRUE(read_outcome(dir / "last-install.json"));
  // The plan file is removed once the plan has been carried out, even though the app did not come
  // back.
  EXPECT_FALSE(std::filesystem::exists(dir / "apply-plan.json"));
}

TEST(Applier, PlansOutsideTheirFolderAreRefused) {
  test::TempDir dir;
  auto path = dir / "apply-plan.json";
  // No plan has been written yet, and a missing file gives the same exit code 2 as a refused plan.
  EXPECT_EQ(apply_update(path, real_system), 2);
  struct Bad {
    const char* what;
    void (*edit)(Plan&, const std::filesystem::path&);
  };
  // Each case spoils one field of a plan that is otherwise accepted, so the refusal comes from
  // that field. The installer up a folder begins with the right path as text but resolves to the
  // parent folder, so comparing prefixes would not catch it.
  for (auto bad : {Bad{"installer elsewhere", [](Plan& p, const auto&) { p.installer = "/usr/bin/Tovrel-App-0.1.46-setup.exe"; }},
                   Bad{"installer up a folder", [](Plan& p, const auto& d) { p.installer = (d / "x/../../Tovrel-App-1-setup.exe").string(); }},
                   Bad{"not a package name", [](Plan& p, const auto& d) { p.installer = (d / "run.sh").string(); }},
                   Bad{"result elsewhere", [](Plan& p, const auto&) { p.result = "/tmp/last-install.json"; }},
                   Bad{"relative installer", [](Plan& p, const auto&) { p.installer = "Tovrel-App-0.1.46-setup.exe"; }}}) {
    auto plan = plan_in(dir.path());
    bad.edit(plan, dir.path());
    ASSERT_TRUE(write_plan(path, plan));
    FakeApplySystem system;
    EXPECT_EQ(apply_update(path, system), 2) << bad.what;
    EXPECT_EQ(system.launches, 0) << bad.what;
    // A refused plan stays on disk, unlike one that was carried out.
    EXPECT_TRUE(std::filesystem::exists(path)) << bad.what;
  }
}

// The working folders of the processes running `program`.
std::vector<std::filesystem::path> working_dirs_of(const std::filesystem::path& program) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code link;
    // The link cannot be read for a process that has just ended or that this user may not inspect,
    // nor for entries that are no process. Those are passed over.
    if (std::filesystem::read_symlink(entry.path() / "exe", link) != program || link) continue;
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", link);
    if (!link) out.push_back(cwd);
  }
  return out;
}

// The real process layer: a `sleep` stands for the old program, a script for the installer and
// a copy of `sleep` under the app's name for the program started again.
class RealApplier : public testing::Test {
 protected:
  // The script takes the place of the setup program under a name that the plan check accepts. It
  // needs the owner's execute bit to be started.
  std::filesystem::path write_installer(const std::string& body) {
    auto p = dir.write("Tovrel-App-0.1.46-setup.exe", "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0700);
    return p;
  }
  // Builds a plan whose hash is taken from the installer as it lies on disk, so it matches unless
  // a test changes it. The argument 3 makes the restarted sleep live for three seconds, long
  // enough to be found and short enough to end by itself.
  Plan plan_for(std::uint32_t pid, const std::filesystem::path& installer) {
    // copy_file throws when the target exists, so a test can call this only once.
    std::filesystem::copy_file("/bin/sleep", dir / "tvl-applied-app");
    return Plan{pid, installer.string(), (dir / "tvl-applied-app").string(), {"3"}, "0.1.45", "0.1.46",
                (dir / "last-install.json").string(), sha256_hex(test::TempDir::read(installer))};
  }
  test::TempDir dir;
};

TEST_F(RealApplier, EndsTheAppRunsTheInstallerAndStartsTheAppAgain) {
  // The script writes down its arguments and exits with 3. The outcome must carry that code, and
  // the app is started again in spite of it.
  auto installer = write_installer("echo \"$@\" > \"" + (dir / "args.txt").string() + "\"\nexit 3\n");
  // Sixty seconds is longer than the applier waits, so the program has to be ended and the outcome
  // says Ended, not ByItself.
  test::Child old_app("/bin/sleep", {"60"});
  auto plan = plan_for(static_cast<std::uint32_t>(old_app.pid()), installer);
  ASSERT_TRUE(write_plan(dir / "apply-plan.json", plan));
  EXPECT_EQ(apply_update(dir / "apply-plan.json", real_system), 0);
  auto o = read_outcome(dir / "last-install.json");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->closed, Closed::Ended);
  EXPECT_EQ(o->installer, (Installer{Installer::Kind::Exit, 3}));
  EXPECT_TRUE(o->app_back);
  EXPECT_EQ(test::TempDir::read(dir / "args.txt"), "/S /UPDATE\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "apply-plan.json"));
  // The program started again works in its own folder.
  EXPECT_EQ(working_dirs_of(dir / "tvl-applied-app"), std::vector<std::filesystem::path>{dir.path()});
}

// Whether a process of this user runs the file `exe`.
bool own_process_runs(const std::filesystem::path& exe) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    struct stat st {};
    std::error_code ec;
    // The owner of a /proc entry is the user the process runs as. An entry that vanishes during
    // the walk fails the stat and is skipped.
    if (::stat(e.path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (std::filesystem::read_symlink(e.path() / "exe", ec) == exe) return true;
  }
  return false;
}

// Another user's process under the program's name is not the program back: the applier starts
// the program all the same. (A name of this test's own: another test's program may still run.)
TEST_F(RealApplier, AnotherUsersProcessOfTheSameNameIsNotTheAppBack) {
  // Starting a process as another user takes root.
  TVL_SKIP_UNLESS_ROOT();
  auto plan = plan_for(0, write_installer("exit 0\n"));
  // plan_for has already copied sleep under the shared name, so the new name needs a copy of its
  // own.
  plan.app = (dir / "tvl-app-of-two-users").string();
  std::filesystem::copy_file("/bin/sleep", plan.app);
  // The other user's process has to run before the update is applied, so that the applier meets it
  // when it looks for the program.
  auto theirs = test::other_users_process("tvl-app-of-two-users");
  ASSERT_TRUE(write_plan(dir / "apply-plan.json", plan));
  EXPECT_EQ(apply_update(dir / "apply-plan.json", real_system), 0);
  EXPECT_TRUE(own_process_runs(plan.app));
}

// The script would leave a file named ran, so its absence shows that the installer was not
// started. The outcome is written all the same, with NotStarted as the installer's result.
TEST_F(RealApplier, AWrongHashRunsNothing) {
  auto installer = write_installer("touch \"" + (dir / "ran").string() + "\"\n");
  auto plan = plan_for(0, installer);
  plan.installer_sha256 = sha256_hex("something else");
  ASSERT_TRUE(write_plan(dir / "apply-plan.json", plan));
  apply_update(dir / "apply-plan.json", real_system);
  auto o = read_outcome(dir / "last-install.json");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->closed, Closed::ByItself);
  EXPECT_EQ(o->installer.kind, Installer::Kind::NotStarted);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

}  // namespace
}  // namespace tvl::updater
