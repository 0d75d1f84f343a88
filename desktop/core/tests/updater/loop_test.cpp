/*
 * Drives the updater's background check loop and its start-up work against fake hosts, on a clock
 * the tests move by hand. The loop tests spawn the loop, advance the clock and judge each turn by
 * the requests that reached the host. The start-up tests first write files under the updates
 * folder and then call start_updater, whose results depend on what it finds there, so the files
 * must come first.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "updater/folder.hpp"
#include "support/updater_rig.hpp"

namespace tvl::updater {
namespace {

using namespace std::chrono_literals;

// The running request count tells a bare probe (one request) from a probe followed by a full check
// (two): it goes 1, 3, 4, 6. A route changed between two advances takes effect in the next turn.
TEST(CheckLoop, EtagProbesOnTheManualClock) {
  test::FakeUpdateHost host;
  host.publish(test::FakeUpdateHost::Release{.version = "0.1.45"});
  test::UpdaterRig rig(host.config());
  rig.loop.spawn(update_check_loop(rig.shell, rig.s));
  // Gives the If-None-Match of each manifest request in order of arrival, nullopt where the header
  // was absent; index 1 is the first probe, index 3 the one answered 304.
  auto probes = [&] {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : host.peer.requests_to("/latest.json")) out.push_back(r.header("if-none-match"));
    return out;
  };

  rig.loop.advance(20s);  // the start-up check
  EXPECT_EQ(probes().size(), 1u);
  EXPECT_EQ(rig.phase(), Phase::up_to_date());

  rig.loop.advance(900s);  // first probe: nothing stored yet; a 200 asks a full check
  ASSERT_EQ(probes().size(), 3u);
  EXPECT_EQ(probes()[1], std::nullopt);

  test::FakePeer::Route not_modified;
  not_modified.status = 304;
  host.peer.route("GET", "/latest.json", not_modified);
  rig.loop.advance(900s);  // the stored ETag goes along; 304: only a tick
  ASSERT_EQ(probes().size(), 4u);
  EXPECT_EQ(probes()[3], "\"v-0.1.45\"");
  EXPECT_TRUE(rig.s->last_check.get().has_value());

  test::FakePeer::Route missing;
  missing.status = 404;
  host.peer.route("GET", "/latest.json", missing);
  rig.loop.advance(900s);  // 404: a full check, which fails and forgets the ETag
  ASSERT_EQ(probes().size(), 6u);
  EXPECT_EQ(rig.s->error.get(), "Sem conexão com as atualizações");
  EXPECT_EQ(rig.views().back()["error"], "Sem conexão com as atualizações");

  rig.loop.advance(900s);
  // A lower bound, because the route still answers 404 and a full check may follow the probe,
  // which is the request at index 6.
  ASSERT_GE(probes().size(), 7u);
  EXPECT_EQ(probes()[6], std::nullopt);
}

// The probe asks over HTTPS only, like the check: with a plain-http address among the endpoints
// (the one the probe would pick) the probe leaves it to the check, which passes it over.
TEST(CheckLoop, TheProbeNeverAsksOverHttp) {
  test::FakeUpdateHost host;
  host.publish(test::FakeUpdateHost::Release{.version = "0.1.45"});
  auto config = host.config();
  config.endpoints.push_back(host.plain.url() + "/latest.json");
  test::UpdaterRig rig(config);
  rig.loop.spawn(update_check_loop(rig.shell, rig.s));
  rig.loop.advance(20s);
  ASSERT_EQ(rig.phase(), Phase::up_to_date());
  rig.loop.advance(900s);
  // One request at start-up and one for this turn; a probe sent ahead of the check would make
  // three.
  EXPECT_EQ(host.peer.requests_to("/latest.json").size(), 2u) << "the probe's turn is a full check";
  EXPECT_TRUE(host.plain.requests().empty()) << "nothing asked over http";
}

TEST(CheckLoop, GameRunningAsksTheGamesLocalApi) {
  auto ca = test::TestCa::make();
  test::FakePeer game(test::FakePeer::Options{.tls = ca.leaf});
  test::UpdaterRig rig;
  // The fake game's certificate comes from the test's own authority, so the client has to trust
  // that root for the TLS handshake to succeed.
  net::ClientOptions o;
  o.trust = net::Trust::pinned(ca.root_pem);
  rig.s->loopback = std::make_shared<net::HttpClient>(o);
  EXPECT_FALSE(rig.loop.run(game_running(*rig.s)));  // nothing listening
  rig.s->live_base = game.url();
  EXPECT_TRUE(rig.loop.run(game_running(*rig.s)));  // any answer, a 404 included
  EXPECT_TRUE(rig.s->game_running.load());
  EXPECT_EQ(game.requests_to("/liveclientdata/gamestats").size(), 1u);
  game.stop();
  // The API is gone by now, so a true answer can come only from the host's flag: either sign is
  // enough.
  rig.host->game = true;  // the game's own process
  EXPECT_TRUE(rig.loop.run(game_running(*rig.s)));
}

// The running version equals both the outcome's target and the kept package's version, so the
// update counts as done and the package and its marker are cleared away. The to-tray marker is
// what has the main window closed.
TEST(StartUp, AfterAnAutomaticUpdate) {
  test::UpdaterRig rig;
  auto dir = rig.data / "updates";
  ASSERT_TRUE(test::store_package(dir, "0.1.45", json::Json::object(), "PKG"));
  rig.data.write("updates/to-tray", "1");
  Outcome o{"0.1.44", "0.1.45", Closed::ByItself, 3, Installer{Installer::Kind::Exit, 0}, 40, true, 1'700'000'000};
  rig.data.write("updates/last-install.json", outcome_text(o));
  rig.shell.add_window("main", {700, 980});
  log::Capture logs;
  auto s = start_updater(rig.shell, UpdaterSetup{rig.data.path(), "0.1.45", {}, {}, {}, rig.host, {}, &rig.loop.clock});
  rig.loop.advance(1s);
  EXPECT_TRUE(s->just_updated);
  EXPECT_FALSE(fs::exists(dir / "to-tray"));
  EXPECT_FALSE(fs::exists(dir / "pending.json"));
  EXPECT_FALSE(fs::exists(dir / "failed-install.json"));
  EXPECT_TRUE(rig.shell.fake("main")->closed);
  EXPECT_EQ(rig.shell.state<UpdaterState>(), s);
  std::vector<std::string> messages;
  for (const auto& e : logs.events()) messages.push_back(e.message);
  for (auto m : {"update installed", "update install result", "reopened in the tray after an automatic update"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
}

// Exit code 3, with 0.1.45 still running, makes the install of 0.1.46 a failure. The hold runs
// from the time in the outcome, 1'700'000'000 plus 21'600 s, not from this start.
TEST(StartUp, AFailedInstallHoldsItsVersionForSixHours) {
  test::UpdaterRig rig;
  Outcome o{"0.1.45", "0.1.46", Closed::Ended, 3, Installer{Installer::Kind::Exit, 3}, 40, true, 1'700'000'000};
  rig.data.write("updates/last-install.json", outcome_text(o));
  rig.data.write("updates/apply-update.exe", "copy");
  auto s = start_updater(rig.shell, UpdaterSetup{rig.data.path(), "0.1.45", {}, {}, {}, rig.host, {}, &rig.loop.clock});
  EXPECT_FALSE(s->just_updated);
  EXPECT_EQ(s->machine.get().recent_failure, (RecentFailure{"0.1.46", 1'700'000'000 + 21'600}));
  // The applier copy must outlive the start by a while: still there at 89 s, gone by 91 s.
  rig.loop.advance(89s);
  EXPECT_TRUE(fs::exists(rig.data / "updates/apply-update.exe"));
  rig.loop.advance(2s);
  EXPECT_FALSE(fs::exists(rig.data / "updates/apply-update.exe"));
}

// A download killed mid-way leaves its part file; the next start removes it, though nothing
// newer is on offer to download over it. A kept package stays.
TEST(StartUp, ADownloadKilledMidWayLeavesNoPartFile) {
  test::UpdaterRig rig;
  auto dir = rig.data / "updates";
  ASSERT_TRUE(test::store_package(dir, "0.1.46", json::Json::object(), "PKG"));
  const auto part = rig.data.write("updates/Tovrel-App-0.1.47-setup.exe.part", std::string(4096, 'p'));
  // Ends in .part but is not named like a package, so the clean-up must match more than the
  // extension.
  const auto other = rig.data.write("updates/notes.part", "not a package");
  (void)start_updater(rig.shell, UpdaterSetup{rig.data.path(), "0.1.45", {}, {}, {}, rig.host, {}, &rig.loop.clock});
  // The clock has not been advanced, so the part file must be gone by the time start_updater
  // returns.
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(dir / "Tovrel-App-0.1.46-setup.exe"));
  EXPECT_TRUE(fs::exists(dir / "pending.json"));
}

}  // namespace
}  // namespace tvl::updater
