/*
 * Tests the updater's state machine joined to the things around it: the view shown to the user,
 * the commands, the saved preference and the hand-over to the applier. Tests put the machine into
 * a phase directly, send one event and then look at what the rig recorded, such as views, started
 * programs and an exit code. An install needs a ready phase and a package that make_ready has put
 * both in memory and on disk. Closing the program comes later than the event, so tests that expect
 * it also advance the loop's clock.
 */
#include <gtest/gtest.h>

#include "support/resident.hpp"
#include "updater/folder.hpp"
#include "support/updater_rig.hpp"
#include "updater/signature.hpp"

namespace tvl::updater {
namespace {

// Overwrites all three fields in one step without sending an event. A click set by an earlier call
// is therefore cleared unless it is passed again.
void set(test::UpdaterRig& rig, Phase p, bool auto_update, bool clicked = false) {
  rig.s->machine.with([&](UpdateMachine& m) {
    m.phase = std::move(p);
    m.auto_update = auto_update;
    m.clicked = clicked;
  });
}

TEST(Glue, ViewKeysAndBar) {
  test::UpdaterRig rig;
  set(rig, Phase::ready("0.1.46"), false);
  // Set while the phase is ready, where the view must still say null; the same 40 appears once the
  // phase is downloading.
  rig.s->progress.set(40);
  auto v = build_update_view(*rig.s);
  // Comparing the whole text fixes the key order and requires that absent values are written as
  // null instead of being left out. With automatic updates off, a ready package is held for a
  // click and the bar is shown.
  EXPECT_EQ(json::write_compact(v),
            R"({"current":"0.1.45","autoUpdate":false,"phase":{"kind":"ready","version":"0.1.46"},)"
            R"("bar":{"version":"0.1.46","phase":{"kind":"ready","version":"0.1.46"},"hold":"click"},)"
            R"("hold":"click","lastCheck":null,"progress":null,"error":null,"justUpdated":false})");

  set(rig, Phase::downloading("0.1.46"), true);
  v = build_update_view(*rig.s);
  EXPECT_TRUE(v["bar"].is_null());  // updates by itself: nothing to decide
  EXPECT_EQ(v["progress"], 40);
  EXPECT_TRUE(v["hold"].is_null());

  set(rig, Phase::downloading("0.1.46"), true, true);
  // A click brings the bar back even though updates are automatic.
  EXPECT_EQ(build_update_view(*rig.s)["bar"]["version"], "0.1.46");
}

TEST(Glue, ViewSentOnlyOnAChange) {
  test::UpdaterRig rig;
  set(rig, Phase::ready("0.1.46"), true);
  rig.host_state.client = "ChampSelect";
  rig.send(event::Tick{});
  rig.send(event::Tick{});
  // The second tick changes nothing in the view, so only the first one sends it.
  ASSERT_EQ(rig.views().size(), 1u);
  EXPECT_EQ(rig.views()[0]["hold"], "inGame");

  // The client leaves champion select: the next tick installs.
  rig.host_state.client = "EndOfGame";
  rig.host->game = true;  // ...but the install's own game check defers it
  rig.send(event::Tick{});
  // One view from the ticks above, then two from the last tick: installing is announced before the
  // game check, and the deferral puts ready back.
  ASSERT_EQ(rig.views().size(), 3u);
  EXPECT_EQ(rig.views()[1]["phase"]["kind"], "installing");
  EXPECT_EQ(rig.views()[2]["phase"]["kind"], "ready");
}

TEST(Glue, CommandsClearTheErrorAndSaveTheSwitch) {
  test::UpdaterRig rig;
  set(rig, Phase::checking(), false);
  rig.s->error.set("Sem conexão com as atualizações");
  check_updates_command(rig.shell, rig.s);
  // The old error is cleared even though a check is already under way and no new one begins.
  EXPECT_EQ(rig.s->error.get(), std::nullopt);
  EXPECT_EQ(rig.phase(), Phase::checking());  // no second check

  set(rig, Phase::available("0.1.46"), false);
  auto saved = rig.loop.run(set_auto_update_command(rig.shell, rig.s, false));
  EXPECT_TRUE(saved);
  EXPECT_FALSE(load_prefs(rig.s->updates_dir).auto_update);

  // A folder that cannot be written: the command fails and the machine is not told.
  rig.s->updates_dir = rig.data.write("blocked", "a file") / "updates";
  auto failed = rig.loop.run(set_auto_update_command(rig.shell, rig.s, true));
  EXPECT_FALSE(failed);
  // The switch is saved first and the machine is told only after that succeeds. It still holds
  // false from the first command, so memory and disk do not drift apart.
  EXPECT_FALSE(rig.s->machine.get().auto_update);
}

TEST(Glue, ManifestEndpointChoice) {
  UpdaterConfig c;
  EXPECT_EQ(manifest_endpoint(c), std::nullopt);
  c.endpoints = {"https://a/download/latest.json", "https://b/latest.json"};
  // The address under /download/ gives way to the later one; in the next case neither has that
  // path and the first is taken.
  EXPECT_EQ(manifest_endpoint(c), "https://b/latest.json");
  c.endpoints = {"https://releases.x/latest.json", "https://b/latest.json"};
  EXPECT_EQ(manifest_endpoint(c), "https://releases.x/latest.json");
  auto defaults = updater_config(std::nullopt, std::nullopt, {}, "https://site");
  EXPECT_EQ(defaults.endpoints.front(), "https://site/download/latest.json");
  EXPECT_EQ(defaults.public_key.size(), 152u);
  // The length alone would not notice a damaged character, so the built-in key must also parse.
  EXPECT_TRUE(parse_public_key(defaults.public_key));
}

// A ready package in the updates folder, as after a verified download.
void make_ready(test::UpdaterRig& rig, const std::string& version, const std::string& bytes) {
  rig.s->stored.set(StoredUpdate{version, json::Json::object(), "https://x", "sig"});
  auto file = package_path(rig.s->updates_dir, version).value();
  rig.data.write("updates/" + file.filename().string(), bytes);
  // Size and SHA-256 are taken from the bytes just written, and the hand-over compares the file
  // with them. No pending record is written here, so a test that needs one on disk has to call
  // store_package as well.
  rig.s->package.set(std::make_shared<const PackageFile>(PackageFile{version, file, {bytes.size(), sha256_hex(bytes)}}));
}

TEST(HandOver, AutomaticInstallWritesMarkerCopyAndPlanThenCloses) {
  test::UpdaterRig rig;
  rig.s->args = {"--minimized"};
  make_ready(rig, "0.1.46", "INSTALLER");
  set(rig, Phase::ready("0.1.46"), true);
  rig.send(event::Tick{});
  // Lets the delayed close run; without it the exit code would not be set yet.
  rig.loop.advance(std::chrono::seconds(3));

  auto dir = rig.s->updates_dir;
  EXPECT_EQ(test::TempDir::read(dir / "to-tray"), "1");
  EXPECT_EQ(test::TempDir::read(dir / "Tovrel-App-0.1.46-setup.exe"), "INSTALLER");
  // The applier runs from a copy of the program, which leaves the installed file free to be
  // replaced.
  EXPECT_EQ(test::TempDir::read(dir / "apply-update.exe"), "ELF-of-the-app");
  auto plan = read_plan(dir / "apply-plan.json");
  ASSERT_TRUE(plan);
  // The plan carries the hash of the verified bytes, so the applier can tell whether the installer
  // is still the same file.
  EXPECT_EQ(*plan, (Plan{4242, (dir / "Tovrel-App-0.1.46-setup.exe").string(), rig.host->exe.string(), {"--minimized"},
                         "0.1.45", "0.1.46", (dir / "last-install.json").string(), sha256_hex("INSTALLER")}));
  ASSERT_EQ(rig.host->started.size(), 1u);
  EXPECT_EQ(rig.host->started[0].first, dir / "apply-update.exe");
  EXPECT_EQ(rig.host->started[0].second, (std::vector<std::string>{"--apply-update", (dir / "apply-plan.json").string()}));
  EXPECT_EQ(rig.host->watchdogs, 1);
  EXPECT_EQ(rig.shell.exit_code, 0);
  EXPECT_TRUE(rig.s->installing.get());
}

// The running program is copied to the applier piece by piece, never read whole into memory.
TEST(HandOver, CopiesTheProgramWithoutHoldingIt) {
  constexpr std::uintmax_t kProgram = 256u << 20;
  // Reading the program whole would add about 256 MiB, four times this allowance, while a copy in
  // pieces stays far below it.
  constexpr std::uint64_t kHeldAtMost = 64u << 20;
  test::UpdaterRig rig;
  fs::resize_file(rig.host->exe, kProgram);  // sparse: nothing on disk until the copy
  make_ready(rig, "0.1.46", "INSTALLER");
  set(rig, Phase::ready("0.1.46"), true);
  // Measured after the setup, so only memory taken during the hand-over counts against the limit.
  const auto before = test::resident_bytes();
  test::ResidentPeak resident;
  rig.send(event::Tick{});
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(fs::file_size(rig.s->updates_dir / "apply-update.exe"), kProgram);
  // The copy has to be executable to be started, and nobody but the owner gets access.
  EXPECT_EQ(fs::status(rig.s->updates_dir / "apply-update.exe").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(rig.host->started.size(), 1u);
  EXPECT_LT(resident.peak(), before + kHeldAtMost) << (resident.peak() - before) / (1u << 20) << " MiB more";
}

// The plan names the file the download verified; a file that changed since is not handed over.
TEST(HandOver, APackageFileChangedSinceItsVerificationIsNotInstalled) {
  test::UpdaterRig rig;
  make_ready(rig, "0.1.46", "INSTALLER");
  // Both texts are nine bytes long, so a comparison of sizes would pass and only the hash tells
  // them apart.
  rig.data.write("updates/Tovrel-App-0.1.46-setup.exe", "STALE-BYT");  // same length, other bytes
  set(rig, Phase::ready("0.1.46"), true);
  log::Capture logs;
  rig.send(event::Tick{});
  EXPECT_EQ(rig.s->error.get(), "Não deu pra instalar a v0.1.46");
  EXPECT_EQ(test::errors_of(logs, "update install failed"),
            std::vector<std::string>{"the package file changed since it was verified"});
  EXPECT_TRUE(rig.host->started.empty());
  // The file is checked before the plan is written, so a refusal leaves no plan behind.
  EXPECT_FALSE(fs::exists(rig.s->updates_dir / "apply-plan.json"));
}

TEST(HandOver, FailedStartUndoesItself) {
  test::UpdaterRig rig;
  rig.host->start_fails = "no such program";
  // Adds the pending record that make_ready does not write, so the removal checked below covers a
  // complete stored package.
  ASSERT_TRUE(test::store_package(rig.s->updates_dir, "0.1.46", json::Json::object(), "INSTALLER"));
  make_ready(rig, "0.1.46", "INSTALLER");
  set(rig, Phase::ready("0.1.46"), true);
  rig.send(event::Tick{});
  EXPECT_EQ(rig.s->error.get(), "Não deu pra instalar a v0.1.46");
  // The package is dropped with the failed start, so the phase falls back to available and the
  // version has to be downloaded again.
  EXPECT_EQ(rig.phase(), Phase::available("0.1.46"));
  EXPECT_FALSE(rig.s->installing.get());
  EXPECT_FALSE(fs::exists(rig.s->updates_dir / "to-tray"));
  EXPECT_FALSE(rig.kept_on_disk());
  EXPECT_EQ(rig.s->package.get(), nullptr);
  // The program must stay open, since no applier is running to start it again.
  EXPECT_FALSE(rig.shell.exit_code);
}

TEST(HandOver, RefusesMissingBytesAndVersionsNotNewer) {
  // The first round makes no package ready; the other two offer the running version and an older
  // one. All three end with the same message.
  for (std::string version : {"", "0.1.45", "0.1.44"}) {
    test::UpdaterRig rig;
    if (!version.empty()) make_ready(rig, version, "INSTALLER");
    set(rig, Phase::ready(version.empty() ? "0.1.46" : version), true, true);
    rig.send(event::Tick{});
    EXPECT_EQ(rig.s->error.get(), "Não deu pra instalar: baixe de novo") << version;
    EXPECT_TRUE(rig.host->started.empty());
    EXPECT_FALSE(fs::exists(rig.s->updates_dir / "apply-plan.json"));
  }
}

TEST(HandOver, AutomaticInstallDuringAGameIsDeferredButAClickIsNot) {
  test::UpdaterRig rig;
  make_ready(rig, "0.1.46", "INSTALLER");
  rig.host->game = true;
  set(rig, Phase::ready("0.1.46"), true);
  rig.send(event::Tick{});
  // The deferral keeps both the phase and the package, so the click below can install without a
  // new download.
  EXPECT_EQ(rig.phase(), Phase::ready("0.1.46"));
  EXPECT_TRUE(rig.host->started.empty());

  // The game is still running at this point; an install the user asked for goes ahead anyway.
  rig.send(event::Click{});
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(rig.host->started.size(), 1u);
  EXPECT_FALSE(fs::exists(rig.s->updates_dir / "to-tray"));  // the member asked: no marker
}

}  // namespace
}  // namespace tvl::updater
