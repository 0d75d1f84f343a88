/*
 * Drives a whole update check, from manifest through download and verification to the stored
 * package, against a fake update host. Most tests publish a Release, build an UpdaterRig from the
 * host's configuration and send CheckNow. By the time that call returns, the outcome can be read
 * from the phase, the views, the captured log and the updates folder. The running version is
 * 0.1.45 and a default Release offers 0.1.46, so an unedited one gets installed unless the client
 * state holds it back. The last test skips the check and feeds stored packages straight to
 * restore_stored_package.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "platform/factories.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"
#include "updater/applier.hpp"
#include "updater/folder.hpp"
#include "updater/host.hpp"
#include "support/updater_rig.hpp"

namespace tvl::updater {
namespace {

using Release = test::FakeUpdateHost::Release;
using test::PrintTo;

// One release and whether it must end up installed; installs picks which half of the test body
// runs, and name becomes part of the test's name.
struct VerifyCase {
  std::string name;
  Release release;
  bool installs;
};

class Verification : public testing::TestWithParam<VerifyCase> {};

// Each release is offered with nothing holding an update, and a plan the hand-over writes is run
// by the real applier: only the good package is kept and run, signed under its own version's name.
TEST_P(Verification, OnlyAGoodNewerPackageIsInstalled) {
  test::FakeUpdateHost host;
  test::TempDir scratch;
  auto release = GetParam().release;
  // The package is a shell script that writes its own arguments to a file, so that file shows both
  // whether it ran and how it was called.
  release.package = "#!/bin/sh\necho \"$@\" > '" + (scratch / "installer-args").string() + "'\n";
  // The script ends with a newline, so the padding up to 200,000 bytes is one long shell comment
  // and leaves the script's meaning as it was.
  if (release.truncated) release.package.resize(200'000, '#');
  host.publish(release);
  test::UpdaterRig rig(host.config());
  // The program started again is a copy of sleep, which the applier finds by its name; the plan
  // names no process to end.
  rig.host->exe = scratch / "tvl-updated-app";
  fs::copy_file("/bin/sleep", rig.host->exe);
  // These arguments go into the plan and reach the copy of sleep, which therefore lives two
  // seconds after its start and then ends by itself.
  rig.s->args = {"2"};
  rig.host->pid = 0;
  rig.send(event::CheckNow{});
  const auto plan = rig.s->updates_dir / "apply-plan.json";
  if (GetParam().installs) {
    // The phase is still installing because the rig only records the applier's start; the plan
    // waits on disk until apply_update is called below.
    EXPECT_EQ(rig.phase(), Phase::installing(release.version));
    EXPECT_EQ(test::TempDir::read(rig.s->updates_dir / "Tovrel-App-0.1.46-setup.exe"), release.package);
    EXPECT_EQ(test::TempDir::read(rig.s->package.get()->file), release.package);
    ASSERT_EQ(rig.host->started.size(), 1u);
    // Builds the system for whatever pid the applier asks for, with real process handling in place
    // of the rig's recorded starts.
    auto real_system = [](std::uint32_t pid) { return make_apply_system(pid, platform::make_processes()); };
    EXPECT_EQ(apply_update(plan, real_system), 0);
    EXPECT_EQ(test::TempDir::read(scratch / "installer-args"), "/S /UPDATE\n");
  } else {
    // Refusals do not share one phase: a flipped package byte, for example, ends in available.
    // Ruling out the two phases that need an accepted package fits every refused case.
    EXPECT_NE(rig.phase().kind, Phase::Kind::Ready);
    EXPECT_NE(rig.phase().kind, Phase::Kind::Installing);
    EXPECT_FALSE(rig.kept_on_disk());
    EXPECT_EQ(rig.s->package.get(), nullptr);
    EXPECT_TRUE(rig.host->started.empty());
    EXPECT_FALSE(fs::exists(plan));
    EXPECT_FALSE(fs::exists(scratch / "installer-args")) << "never run";
  }
  EXPECT_TRUE(host.plain.requests().empty()) << "a manifest is never asked over http";
}

// Starts from a default Release and applies one edit, so a case differs from the good package only
// in what its lambda sets.
Release with(auto edit) {
  Release r;
  edit(r);
  return r;
}

// Against the running 0.1.45, the versions 0.1.44 and 0.1.45 are not newer, and 0.1.46-beta is
// refused because a pre-release never counts as newer. The cases that edit something else keep the
// default 0.1.46, so their refusal cannot come from the version order.
INSTANTIATE_TEST_SUITE_P(
    Updater, Verification,
    testing::Values(VerifyCase{"good package", Release{}, true},
                    VerifyCase{"signed as another version", with([](auto& r) { r.signed_as = "Tovrel-App-0.1.40-setup.exe"; }), false},
                    VerifyCase{"signed under no package name", with([](auto& r) { r.signed_as = "payload"; }), false},
                    VerifyCase{"flipped package byte", with([](auto& r) { r.flip_package_byte = true; }), false},
                    VerifyCase{"flipped trusted comment byte", with([](auto& r) { r.flip_comment_byte = true; }), false},
                    VerifyCase{"wrong key id", with([](auto& r) { r.other_key = true; }), false},
                    VerifyCase{"older version", with([](auto& r) { r.version = "0.1.44"; }), false},
                    VerifyCase{"running version", with([](auto& r) { r.version = "0.1.45"; }), false},
                    VerifyCase{"version with dot dot slash", with([](auto& r) { r.version = "../0.1.46"; }), false},
                    VerifyCase{"pre-release", with([](auto& r) { r.version = "0.1.46-beta"; }), false},
                    VerifyCase{"truncated download", with([](auto& r) { r.truncated = true; }), false},
                    VerifyCase{"http package url", with([](auto& r) { r.http_url = true; }), false},
                    VerifyCase{"http manifest", with([](auto& r) { r.http_manifest = true; }), false}),
    test::NameOfCase{});

// The signature names the package of one version: each refusal has its own text.
TEST(Updater, RefusalTexts) {
  struct Case {
    const char* name;
    Release release;
    std::string error;
  };
  for (const auto& c : {Case{"signed as another version", with([](auto& r) { r.signed_as = "Tovrel-App-0.1.40-setup.exe"; }),
                             "the package was signed under another name"},
                        Case{"flipped package byte", with([](auto& r) { r.flip_package_byte = true; }),
                             "the package does not match its signature"},
                        Case{"wrong key id", with([](auto& r) { r.other_key = true; }), "the package was signed with another key"}}) {
    // A new host and rig for each case, so nothing kept or logged by one refusal can reach the
    // next.
    test::FakeUpdateHost host;
    host.publish(c.release);
    test::UpdaterRig rig(host.config());
    log::Capture logs;
    rig.send(event::CheckNow{});
    // Comparing with a one-element list also requires that the failure is logged exactly once.
    EXPECT_EQ(test::errors_of(logs, "update download failed"), std::vector<std::string>{c.error}) << c.name;
  }
  // An http manifest is refused before there is any package to fetch, so it is logged as a failed
  // check and not as a failed download.
  test::FakeUpdateHost host;
  host.publish(with([](auto& r) { r.http_manifest = true; }));
  test::UpdaterRig rig(host.config());
  log::Capture logs;
  rig.send(event::CheckNow{});
  EXPECT_EQ(test::errors_of(logs, "update check failed"), std::vector<std::string>{"update manifest address is not HTTPS"});
}

// A package announced above the built-in limit (512 MiB; more than any installer of the program)
// is refused on its announcement, before its bytes are taken.
TEST(Updater, APackageAnnouncedAboveTheLimitIsRefusedAtOnce) {
  test::FakeUpdateHost host;
  host.publish(Release{});
  // The address comes from the published manifest, so publish must run first and the route set
  // below is the one the updater will ask for.
  const std::string url = host.last_manifest["platforms"]["linux-x86_64"]["url"];
  test::FakePeer::Route announced;
  // 600u << 20 is 629,145,600 bytes, above the limit of 536,870,912, while the body holds only
  // 1024. Getting "package too large" instead of a broken connection shows that the header alone
  // decided.
  announced.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(600u << 20)}};
  announced.body = std::string(1024, 'p');
  announced.cut_after = 512;  // then the connection ends
  // Routes are keyed by path, so the peer's base address is cut off the front of the URL.
  host.peer.route("GET", url.substr(host.peer.url().size()), announced);
  test::UpdaterRig rig(host.config());
  log::Capture logs;
  rig.send(event::CheckNow{});
  EXPECT_EQ(test::errors_of(logs, "update download failed"), std::vector<std::string>{"package too large"});
  EXPECT_FALSE(rig.kept_on_disk());
}

TEST(Updater, FailedDownloadAndCheckTexts) {
  test::FakeUpdateHost host;
  host.publish(with([](auto& r) { r.flip_package_byte = true; }));
  test::UpdaterRig rig(host.config());
  log::Capture logs;
  rig.send(event::CheckNow{});
  // A refused package leaves the version on offer, so it can be tried again.
  EXPECT_EQ(rig.phase(), Phase::available("0.1.46"));
  EXPECT_EQ(rig.s->error.get(), "Não deu pra baixar a v0.1.46");
  EXPECT_EQ(rig.views().back()["error"], "Não deu pra baixar a v0.1.46");

  // A host that cannot be reached: the error text, and the stored ETag is gone.
  rig.s->config.endpoints = {"https://127.0.0.1:9/latest.json"};
  // An ETag that outlived a failed check could bring a "not modified" answer later, with no
  // manifest in it; it is set here so that its removal can be seen.
  rig.s->manifest_etag.set("\"v1\"");
  // The failed download above left the phase at available. Starting from up to date makes it
  // visible that a failed check ends where it began.
  rig.s->machine.with([](UpdateMachine& m) { m.phase = Phase::up_to_date(); });
  rig.send(event::CheckNow{});
  EXPECT_EQ(rig.s->error.get(), "Sem conexão com as atualizações");
  EXPECT_EQ(rig.s->manifest_etag.get(), std::nullopt);
  EXPECT_EQ(rig.phase(), Phase::up_to_date());
  bool logged = false;
  for (const auto& e : logs.events()) logged |= e.message == "update check failed";
  EXPECT_TRUE(logged);
}

TEST(Updater, ProgressViewsRiseToAHundred) {
  test::FakeUpdateHost host;
  // 3 MiB makes one percent about 31 KB, so the download passes through many percentages.
  host.publish(with([](auto& r) { r.package = std::string(3 << 20, 'p'); }));
  test::UpdaterRig rig(host.config());
  // Champion select holds back the automatic install, so the phase stops at ready and no views of
  // an install follow.
  rig.host_state.client = "ChampSelect";
  rig.send(event::CheckNow{});
  ASSERT_EQ(rig.phase(), Phase::ready("0.1.46"));
  std::vector<int> seen;
  for (const auto& v : rig.views())
    if (v["progress"].is_number()) seen.push_back(v["progress"].get<int>());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Sorted and without equal neighbours together mean strictly rising.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // one view per percentage
  EXPECT_TRUE(rig.views().back()["progress"].is_null());
}

TEST(Updater, CheckKeepsTheSameStoredVersionAndItsBytes) {
  test::FakeUpdateHost host;
  host.publish(Release{});
  test::UpdaterRig rig(host.config());
  // A running game keeps the package waiting in ready, so a second check meets it still held.
  rig.host_state.client = "InProgress";
  rig.send(event::CheckNow{});
  auto bytes = rig.s->package.get();
  ASSERT_NE(bytes, nullptr);
  rig.send(event::CheckNow{});
  // This compares pointers, not contents: the second check must keep the very same object and not
  // load an equal one.
  EXPECT_EQ(rig.s->package.get(), bytes);
  EXPECT_EQ(rig.phase(), Phase::ready("0.1.46"));

  // The flipped byte makes the 0.1.47 download fail. With a good package the pointer would be set
  // again and the dropping of 0.1.46 could not be seen.
  host.publish(with([](auto& r) { r.version = "0.1.47"; r.package = "P47"; r.flip_package_byte = true; }));
  rig.send(event::CheckNow{});
  EXPECT_EQ(rig.s->package.get(), nullptr);  // the bytes of the old version are dropped
}

TEST(Updater, KeptPackageIsVerifiedAgainAtStart) {
  test::FakeUpdateHost host;
  host.publish(Release{});
  test::UpdaterRig rig(host.config());
  auto good = host.last_manifest;
  // store_package only puts the files in place; checking them against the manifest is left to
  // restore_stored_package. These bytes are what a default Release for 0.1.46 contains, so they
  // match its signature.
  ASSERT_TRUE(test::store_package(rig.s->updates_dir, "0.1.46", good, "PACKAGE-0.1.46"));
  EXPECT_EQ(restore_stored_package(*rig.s), "0.1.46");
  EXPECT_EQ(test::TempDir::read(rig.s->package.get()->file), "PACKAGE-0.1.46");

  ASSERT_TRUE(test::store_package(rig.s->updates_dir, "0.1.46", good, "PACKAGE-0.1.46 changed"));
  log::Capture logs;
  EXPECT_EQ(restore_stored_package(*rig.s), std::nullopt);
  // A stored package that fails verification is deleted too, so the next start does not meet it
  // again.
  EXPECT_FALSE(rig.kept_on_disk());
  bool logged = false;
  for (const auto& e : logs.events())
    logged |= e.message == "stored update package dropped (not verified)" && e.field("version") == "0.1.46";
  EXPECT_TRUE(logged);

  // The same bytes, kept with the manifest of a signature made for another version's package.
  host.publish(with([](auto& r) { r.signed_as = "Tovrel-App-0.1.40-setup.exe"; }));
  ASSERT_TRUE(test::store_package(rig.s->updates_dir, "0.1.46", host.last_manifest, "PACKAGE-0.1.46"));
  EXPECT_EQ(restore_stored_package(*rig.s), std::nullopt);
  EXPECT_FALSE(rig.kept_on_disk());
}

}  // namespace
}  // namespace tvl::updater
