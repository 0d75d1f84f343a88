// The settings, sign-out, refresh and site-link commands against the fake site and shell.
#include <gtest/gtest.h>

#include "support/app_rig.hpp"
#include "state/settings.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::app {
namespace {

using test::answer;

// Loads the file afresh, so a test can tell what was written from what is only held in memory.
state::Settings saved(const test::AppRig& rig) { return state::load_settings(rig.dir / "settings.json"); }

TEST(SetSetting, EveryKnownSwitchIsSavedAndAnnounced) {
  for (const char* key : {"recording", "closeToTray", "autoClips", "deleteAfterUpload", "autostart",
                          "discordPresence", "experimentalChampBuild", "autoRunes", "pushClient", "gradeNotice"}) {
    // A new rig for each key keeps the event count and the file down to what this one command did.
    test::AppRig rig;
    auto before = json::encode(rig.app->settings.get());
    // The new value is the opposite of the default, so the command makes a real change whichever
    // way the switch starts.
    bool on = !before[key].get<bool>();
    auto r = rig.loop.run(set_setting(rig.shell, rig.app, key, on));
    ASSERT_TRUE(r) << key << ": " << r.error();
    EXPECT_EQ(json::encode(saved(rig))[key], on) << key;
    EXPECT_EQ(json::encode(rig.app->settings.get())[key], on) << key;
    EXPECT_EQ(rig.changed_events(), 1u) << key;
  }
}

TEST(SetSetting, AutostartFollowsTheSwitch) {
  test::AppRig rig;
  // Off is tried first and then on, so the second check sees the login entry come back and not
  // merely a state it started with.
  ASSERT_TRUE(rig.loop.run(set_setting(rig.shell, rig.app, "autostart", false)));
  EXPECT_FALSE(rig.shell.login_entry.is_enabled());
  ASSERT_TRUE(rig.loop.run(set_setting(rig.shell, rig.app, "autostart", true)));
  EXPECT_TRUE(rig.shell.login_entry.is_enabled());
}

TEST(SetSetting, DiscordPresenceAnnouncesTheLiveSessionAgain) {
  test::AppRig rig;
  // The subscription is taken before the command, so next() can only complete through an
  // announcement the command makes. The session's value does not change, so comparing values would
  // not show it.
  auto live = rig.app->live_session.subscribe();
  ASSERT_TRUE(rig.loop.run(set_setting(rig.shell, rig.app, "discordPresence", false)));
  EXPECT_TRUE(rig.loop.run(live.next()));
  EXPECT_TRUE(live.get().idle());  // the value itself stays
}

// For set_setting the value is the name of the switch; for the other two commands it is the value
// to be set.
struct Refused {
  const char* command;
  const char* value;
  const char* error;
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.command << " " << c.value; }

class RefusedValues : public testing::TestWithParam<Refused> {};

TEST_P(RefusedValues, ChangeSaveAndEmitNothing) {
  const auto& c = GetParam();
  test::AppRig rig;
  std::string cmd = c.command;
  // Any command name other than the first two runs set_rank_set, so a new command in the table
  // needs its own branch here.
  auto r = cmd == "set_setting"   ? rig.loop.run(set_setting(rig.shell, rig.app, c.value, true))
           : cmd == "set_quality" ? rig.loop.run(set_quality(rig.shell, rig.app, c.value))
                                  : rig.loop.run(set_rank_set(rig.shell, rig.app, c.value));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), c.error);
  // The rig starts from the default settings, so equality with a fresh Settings means that nothing
  // changed in memory. Together with the missing file and the zero events this covers the whole
  // effect of a refusal.
  EXPECT_EQ(rig.app->settings.get(), state::Settings{});
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "settings.json"));
  EXPECT_EQ(rig.changed_events(), 0u);
}

// Names and values have to match exactly, so other letter case and a trailing blank are refused.
// The empty text is refused as a quality, though it is accepted as a rank set.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedValues,
    testing::Values(Refused{"set_setting", "Recording", "unknown setting"},
                    Refused{"set_setting", "recording ", "unknown setting"},
                    Refused{"set_setting", "segmentBudgetGb", "unknown setting"},
                    Refused{"set_quality", "AUTO", "unknown quality"},
                    Refused{"set_quality", "1080p60", "unknown quality"},
                    Refused{"set_quality", "", "unknown quality"},
                    Refused{"set_rank_set", "Diamond", "unknown rank set"},
                    Refused{"set_rank_set", "master", "unknown rank set"}),
    tvl::test::NameOfCase{});

TEST(SetRankSet, TheEmptyTextIsAValue) {
  test::AppRig rig;
  // A rank set is put in first, so that storing the empty text is a real change and not the
  // default left alone.
  rig.app->settings.with([](state::Settings& s) { s.rankSet = "diamond"; });
  ASSERT_TRUE(rig.loop.run(set_rank_set(rig.shell, rig.app, "")));
  EXPECT_EQ(saved(rig).rankSet, "");
}

TEST(SetQuality, OffShowsTheMarkingOnlyLabelBeforeTheEvent) {
  test::AppRig rig;
  ASSERT_TRUE(rig.loop.run(set_quality(rig.shell, rig.app, "off")));
  // set_quality touches two places: the encoder label that the status shows, and the quality in
  // the settings file.
  EXPECT_EQ(rig.app->status.get().encoder, "Só marcando os lances (sem vídeo)");
  EXPECT_EQ(saved(rig).recordQuality, "off");
}

// When settings.json cannot be written the page flips its control back, so memory goes back too.
TEST(SettingsNotSaved, AnswersTheFailureAndKeepsMemoryAsThePageShowsIt) {
  test::AppRig rig;
  // A folder with something in it sits at the path of the settings file, so no file can be written
  // or moved there. This makes saving fail without relying on file permissions.
  std::filesystem::create_directories(rig.dir / "settings.json" / "in-the-way");
  log::Capture logs;
  auto r = rig.loop.run(set_setting(rig.shell, rig.app, "autoClips", false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "settings not saved");
  // The command asked for false, so reading true means that the old value was put back after the
  // failed save.
  EXPECT_TRUE(rig.app->settings.get().autoClips);
  // Counted before the next two commands run, so the one entry belongs to the first failure.
  EXPECT_EQ(logs.named("settings not saved").size(), 1u);
  r = rig.loop.run(set_quality(rig.shell, rig.app, "720p30"));
  ASSERT_FALSE(r);
  // The other two commands save as well, and each has to restore its own field: the quality to
  // "auto" here and the rank set to the empty text below.
  EXPECT_EQ(rig.app->settings.get().recordQuality, "auto");
  r = rig.loop.run(set_rank_set(rig.shell, rig.app, "emerald"));
  ASSERT_FALSE(r);
  EXPECT_EQ(rig.app->settings.get().rankSet, "");
}

TEST(OpenSite, OnlySiteAddressesElseTheSiteItself) {
  test::AppRig rig;
  auto origin = rig.site.url();
  struct Case {
    std::optional<std::string> url;
    std::string opened;
  };
  // The fourth address begins with the same text as the site's origin but names another host, so
  // comparing the beginning is not enough; the origin has to end where the host ends. A refused
  // address still succeeds and opens the site itself.
  for (const auto& c : std::vector<Case>{{std::nullopt, origin},
                                         {origin + "/m/1", origin + "/m/1"},
                                         {origin, origin},
                                         {origin + ".evil.test/x", origin},
                                         {"https://elsewhere.test/", origin}}) {
    // Cleared for each case, so the comparison below also shows that exactly one link was opened.
    rig.shell.links.clear();
    ASSERT_TRUE(rig.loop.run(open_site(rig.shell, rig.app, c.url)));
    EXPECT_EQ(rig.shell.links, std::vector<std::string>{c.opened}) << c.url.value_or("null");
  }
}

TEST(SyncNow, SignedOutAnswersTheTextAndWakesNothing) {
  test::AppRig rig;
  auto r = rig.loop.run(sync_now(rig.app));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signed out");
  // try_take also tells whether a wake was pending, so false means that the sync loop was left
  // alone.
  EXPECT_FALSE(rig.app->sync_wake.try_take());
}

TEST(Diagnostics, LinesInOrder) {
  test::AppRig rig;
  rig.app->status.with([](state::Status& s) {
    s.client = "fechado";
    s.encoder = "NVENC · RTX 3060 · 720p30";
    s.rec = state::rec::Capturing{30};
  });
  rig.app->hardware.with([](capture::HardwareSurvey& h) {
    h.gpus = {{"NVIDIA GeForce RTX 3060", 12288, 0, true, true, false, capture::GpuVendor::Nvidia},
              {"Intel UHD", 0, 1, false, true, true, capture::GpuVendor::Intel}};
    // 17,096,282,112 bytes divided by 2^30 is about 15.92, which the text shows as 15.9 GB.
    h.ram_gb = 17'096'282'112.0 / 1'073'741'824.0;
    h.cpu_threads = 12;
    h.monitor = {1920, 1080, 144};
  });
  auto text = diagnostics_text(*rig.app);
  auto lines = std::vector<std::string>{};
  // When no further line end is found, nl is npos and the length nl - start is larger than the
  // rest; substr cuts it to the end of the text, so the last line is kept before the loop stops.
  for (std::size_t start = 0;;) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Stops the test before the fixed indexes below could reach past the end of the list. It also
  // means that the text is not empty when back() is called.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Tovrel 0.1.45");
  EXPECT_EQ(lines[1], "Windows:   build ");  // no registry values: the blanks and " build " stay
  EXPECT_EQ(lines[2], "cliente: fechado");
  EXPECT_EQ(lines[3], "gravação: capturing at 30 fps (NVENC · RTX 3060 · 720p30)");
  EXPECT_TRUE(lines[4].starts_with("pasta do League: "));
  EXPECT_EQ(lines[5], "gpus: NVIDIA GeForce RTX 3060 [NVENC], Intel UHD [Quick Sync sem encoder]");
  EXPECT_EQ(lines[6], "cpu 12 threads · ram 15.9 GB · monitor (1920, 1080, 144)");
  EXPECT_EQ(lines[7], "busca do cliente:");
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace tvl::app

namespace tvl::app {
namespace {

TEST(SignOut, ClearsTheAccountAndTellsTheSiteFirst) {
  test::AppRig rig;
  rig.store_token();
  rig.site.route("POST", "/api/desktop/signout", answer(204));
  rig.app->account.set(state::Account{api::Me{"Ana#BR1", "BR1"}, false});
  rig.app->home_data.set(json::Json::object());
  // Starts from a failed load, so that "loading" after the sign-out shows a reset and not a value
  // that was there before.
  rig.app->home_load.set(state::HomeLoad{"failed", "platform answered HTTP 500"});
  log::Capture logs;
  auto r = rig.loop.run(sign_out(rig.shell, rig.app));
  ASSERT_TRUE(r) << r.error();
  // The site step needs the session, so it has to run before the local account is cleared. This
  // entry shows that it was carried out.
  EXPECT_EQ(logs.named("site sign-out done").size(), 1u);
  auto v = rig.view();
  EXPECT_EQ(v["signedIn"], false);
  EXPECT_TRUE(v["riotId"].is_null());
  EXPECT_TRUE(v["home"].is_null());
  EXPECT_EQ(v["homeLoad"]["state"], "loading");  // the next member's home is on its way
  EXPECT_EQ(rig.changed_events(), 1u);
}

TEST(SignOut, ATokenThatCannotBeDeletedIsReportedAndNotUsedAgain) {
  test::AppRig rig;
  rig.store_token();
  rig.site.route("POST", "/api/desktop/signout", answer(204));
  // The credential store refuses to erase the token while the session in memory still ends. The
  // command answers an error, yet the view has to show the member as signed out.
  rig.os->fail_erase = platform::CredentialError{platform::CredentialError::Kind::PlatformFailure, "locked"};
  auto r = rig.loop.run(sign_out(rig.shell, rig.app));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSignOutIncomplete);
  EXPECT_EQ(rig.view()["signedIn"], false);
  // No session is made again from the stored token.
  auto state = rig.loop.run(refresh_state(rig.app));
  // The token is still in the store at this point, so "signed out" shows that the failed erase did
  // not let a later command pick it up again.
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "signed out");
  // Once the store lets go, a second sign-out succeeds.
  rig.os->fail_erase.reset();
  EXPECT_TRUE(rig.loop.run(sign_out(rig.shell, rig.app)));
}

TEST(SignOut, ARefreshThatFailsEndsTheSiteStepQuietly) {
  test::AppRig rig;
  rig.store_token();
  // Renewing the session fails, so there is nothing to present to the site. The sign-out request
  // is left out, no failure is logged, and the local sign-out still succeeds.
  rig.site.route("POST", "/auth/v1/token", answer(503));
  log::Capture logs;
  EXPECT_TRUE(rig.loop.run(sign_out(rig.shell, rig.app)));
  EXPECT_TRUE(rig.site.requests_to("/api/desktop/signout").empty());
  EXPECT_TRUE(logs.named("site sign-out failed, signing out locally").empty());
  EXPECT_EQ(rig.view()["signedIn"], false);
}

// No token is stored, so the command succeeds without a single request and can be repeated freely.
TEST(SignOut, SignedOutAlreadySendsNothing) {
  test::AppRig rig;
  log::Capture logs;
  EXPECT_TRUE(rig.loop.run(sign_out(rig.shell, rig.app)));
  EXPECT_TRUE(rig.site.requests().empty());
  EXPECT_TRUE(logs.named("site sign-out failed, signing out locally").empty());
}

}  // namespace
}  // namespace tvl::app

#include <boost/url/parse.hpp>

#include "files/private_folder.hpp"
#include "net/http.hpp"
#include "platform/factories.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/env_set.hpp"
#include "support/process.hpp"
#include "support/watchdog.hpp"

namespace tvl::app {
namespace {

TEST(SignIn, UnknownProviderOpensNothing) {
  test::AppRig rig;
  // Provider names are compared as they stand: a capital letter or a leading blank makes a known
  // name unknown.
  for (const char* p : {"Google", " google", "github"}) {
    auto r = rig.loop.run(sign_in(rig.shell, rig.app, p));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown provider");
  }
  EXPECT_TRUE(rig.shell.links.empty());
}

// The browser's part: follow the authorize address back to the loopback redirect with a code.
runtime::Task<void> play_browser(test::FakeShell& shell, test::Loop& loop) {
  while (shell.links.empty()) co_await loop.clock.sleep_for(std::chrono::milliseconds(10));
  // Parsed with Boost.URL, whose params() gives decoded values, so redirect_to comes out as an
  // address that can be requested directly.
  auto authorize = boost::urls::parse_uri(shell.links.back());
  std::string redirect;
  for (auto p : authorize->params())
    if (p.key == "redirect_to") redirect = p.value;
  net::HttpClient browser(net::ClientOptions{});
  net::Request request;
  // The redirect already carries a query with the state, so the code is joined to it with "&" and
  // not "?".
  request.url = redirect + "&code=the-code";
  (void)co_await browser.send(std::move(request));
}

TEST(SignIn, CompletedSignInLoadsTheAccountWakesTheSyncAndShowsTheWindow) {
  test::AppRig rig;
  rig.site.route("GET", "/api/desktop/me", answer(200, R"({"riotId":"Ana#BR1"})"));
  rig.site.route("GET", "/api/desktop/home", answer(200, R"({"matches":[]})"));
  log::Capture logs;
  std::optional<Answer> result;
  // The sign-in waits for the browser, so it is spawned and the browser is played beside it. The
  // rig and the result go in as parameters because the lambda object is gone after this statement,
  // and captures would dangle once the coroutine suspends.
  rig.loop.spawn([](test::AppRig& rig, std::optional<Answer>& out) -> runtime::Task<void> {
    auto r = co_await sign_in(rig.shell, rig.app, "discord");
    out = std::move(r);
  }(rig, result));
  rig.loop.run(play_browser(rig.shell, rig.loop));
  // The browser's request is finished here, but the sign-in may still have to read the account and
  // the home; settling lets it get there before the result is looked at.
  rig.loop.settle();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(logs.named("signed in").at(0).field("provider"), "discord");
  auto v = rig.view();
  EXPECT_EQ(v["signedIn"], true);
  EXPECT_EQ(v["riotId"], "Ana#BR1");
  EXPECT_TRUE(v["home"].is_object());
  // Signing in leaves a wake for the sync loop, so that it need not wait for its next turn.
  EXPECT_TRUE(rig.app->sync_wake.try_take());
  EXPECT_EQ(rig.changed_events(), 1u);
  EXPECT_TRUE(rig.shell.window("main"));  // shown, built from its configuration
}

// The account read that follows a sign-in is bounded like the other short reads: a site that
// never answers it delays the command by that bound, and the member is signed in all the same.
TEST(SignIn, AnAccountReadThatNeverAnswersEndsAtTheShortReadBound) {
  test::AppRig rig;
  api::ApiLimits limits;
  // Shortened to half a second, so that the stalled account read ends soon.
  limits.short_read = std::chrono::milliseconds(500);
  // The api is replaced before the sign-in starts, but keeps the app's own auth object, so the
  // session made by the sign-in is the one this api uses.
  rig.app->api = std::make_shared<api::Api>(std::vector<std::string>{rig.site.url()}, rig.app->auth, rig.loop.clock,
                                            net::Trust::system(), limits);
  rig.site.route("GET", "/api/desktop/me", {.stall = true});
  rig.site.route("GET", "/api/desktop/home", answer(200, R"({"matches":[]})"));
  std::atomic<bool> answered{false};
  // If the command does not end by itself, the watchdog stops the site, which breaks the stalled
  // read. The test then fails with a message and does not hang. The flag is atomic so that the
  // watchdog may read it while the sign-in sets it.
  test::Watchdog watchdog([&] { return answered.load(); }, [&] { rig.site.stop(); });
  std::optional<Answer> result;
  rig.loop.spawn([](test::AppRig& rig, std::optional<Answer>& out, std::atomic<bool>& answered) -> runtime::Task<void> {
    auto r = co_await sign_in(rig.shell, rig.app, "google");
    out = std::move(r);
    answered = true;
  }(rig, result, answered));
  rig.loop.run(play_browser(rig.shell, rig.loop));
  rig.loop.settle();
  EXPECT_FALSE(watchdog.timed_out()) << "the command waited for the site to give up";
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  // The Riot ID stays unknown while the home is there: the read that ran out of time neither
  // undoes the sign-in nor keeps the home from being loaded.
  auto v = rig.view();
  EXPECT_EQ(v["signedIn"], true);
  EXPECT_TRUE(v["riotId"].is_null());
  EXPECT_TRUE(v["home"].is_object());
}

// Where one of the secrets shows in what every local user can read: each process's command line
// and environment ("<pid>/cmdline", "<pid>/environ").
std::vector<std::string> processes_holding(const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto pid = entry.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes; the others are passed
    // over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* part : {"cmdline", "environ"}) {
      // The kernel separates arguments and variables with zero bytes. The search runs over the
      // whole string and is not stopped by them, so later arguments are covered too.
      auto text = test::TempDir::read(entry.path() / part);
      for (const auto& secret : secrets)
        if (text.find(secret) != std::string::npos) found.push_back(pid + "/" + part);
    }
  }
  return found;
}

// The program's own shell with the desktop's link opener, its launch pages under `tools`.
std::unique_ptr<shell::WebShell> program_shell(runtime::Runtime& rt, const test::TempDir& tools) {
  shell::WebShellOptions options;
  options.executor = rt.executor();
  options.clock = &runtime::system_clock();
  options.links = platform::make_link_opener();
  options.viewer.launch_dir = tools / "launch";
  // The folder is made private before the shell starts, because the launch pages written there
  // carry the sign-in address.
  EXPECT_TRUE(files::ensure_private_folder(options.viewer.launch_dir));
  options.config.link_schemes = {"mailto", "tel", "http", "https"};
  shell::WindowConfig main;
  main.label = "main";
  // The main window is configured but stays hidden, as only the opening of links matters here.
  main.visible = false;
  options.config.windows.push_back(main);
  return std::move(*shell::WebShell::start(std::move(options)));
}

// A desktop whose xdg-open finds no browser: the sign-in ends at once with that reason, and
// neither the account nor the home is asked for.
TEST(SignIn, ABrowserThatCannotBeOpenedEndsItWithTheReason) {
  test::AppRig rig;
  test::TempDir tools;
  // The script fails as xdg-open does when it has no browser: a message on the error output and
  // exit code 3. The error expected below has its own wording, not the script's text.
  auto opener = tools.write("bin/xdg-open", "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\nexit 3\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  // The folder with the script comes first in PATH so that it is found before an installed
  // xdg-open; the old entries stay so that the shell's tools are still found.
  test::EnvSet path("PATH", ((tools / "bin").string() + ":" + std::getenv("PATH")).c_str());
  // The shell works on this runtime's executor, so the runtime is declared first and outlives it,
  // and the shell is stopped before both go.
  runtime::Runtime rt{1};
  auto web = program_shell(rt, tools);
  auto r = rig.loop.run(sign_in(*web, rig.app, "google"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "browser did not open: xdg-open: no browser found");
  // The browser's failure ends the command before any exchange with the site, so not even the
  // account is read.
  EXPECT_TRUE(rig.site.requests().empty());
  EXPECT_EQ(rig.view()["signedIn"], false);
  web->stop();
}

// The sign-in through the program's own shell and the desktop's link opener (a stand-in
// xdg-open that keeps its arguments and waits to be let go, or for its folder to go, so that it
// never outlives the test holding the test's output open): the browser is handed a private
// launch page, and while the member signs in no process shows the state or the challenge.
TEST(SignIn, TheStateAndChallengeAreOnNoCommandLine) {
  test::AppRig rig;
  rig.site.route("GET", "/api/desktop/me", answer(200, R"({"riotId":"Ana#BR1"})"));
  rig.site.route("GET", "/api/desktop/home", answer(200, R"({"matches":[]})"));
  test::TempDir tools;
  const auto args = tools / "args", go = tools / "go";
  // The arguments are written under another name and then moved into place, so the test cannot
  // read a half-written file once "args" exists. The wait is also bounded: 600 rounds of 0.1 s are
  // about a minute.
  auto opener = tools.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + ".tmp'\n"
                                             "mv '" + args.string() + ".tmp' '" + args.string() + "'\n"
                                             "i=0; while [ ! -e '" + go.string() + "' ] && [ -d '" + tools.path().string() + "' ] && [ $i -lt 600 ]; do\n"
                                             "  sleep 0.1; i=$((i+1))\n"
                                             "done\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  test::EnvSet path("PATH", ((tools / "bin").string() + ":" + std::getenv("PATH")).c_str());
  runtime::Runtime rt{1};
  auto web = program_shell(rt, tools);

  std::optional<Answer> result;
  rig.loop.spawn([](shell::Shell& shell, test::AppRig& rig, std::optional<Answer>& out) -> runtime::Task<void> {
    out = co_await sign_in(shell, rig.app, "discord");
  }(*web, rig, result));
  rig.loop.settle();
  // The opener is a real process, so this waits in real time for its file to appear and not on the
  // virtual clock.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(args); }));
  auto given = test::TempDir::read(args);
  ASSERT_FALSE(given.empty());
  given.pop_back();  // the line end
  // The browser gets a page in the private folder, which goes on to the authorize address.
  std::string address = given;
  const std::string page_prefix = "file://" + (tools / "launch").string() + "/";
  EXPECT_TRUE(given.starts_with(page_prefix)) << given;
  // If the opener was given something other than a page in the private folder, the expectation
  // above has failed, but the address stays as given and the checks on the processes still run.
  if (given.starts_with(page_prefix)) {
    auto page = test::TempDir::read(given.substr(7));
    // 18 is the length of the searched text, so the address starts right after the opening quote
    // and ends at the next one.
    auto from = page.find("location.replace(\"") + 18;
    address = page.substr(from, page.find('"', from) - from);
  }
  auto authorize = boost::urls::parse_uri(address);
  ASSERT_TRUE(authorize) << address;
  std::string redirect, challenge;
  for (auto p : authorize->params()) {
    if (p.key == "redirect_to") redirect = p.value;
    if (p.key == "code_challenge") challenge = p.value;
  }
  // Everything after "state=" is taken, so the state has to be the last parameter of the redirect.
  const auto state = redirect.substr(redirect.find("state=") + 6);
  // The exact lengths guard the search that follows: a value cut in the wrong place would be found
  // in no process, and the test would pass without having looked for the real one. They are the
  // lengths of 16 and 32 bytes in base64url without padding.
  ASSERT_EQ(state.size(), 22u) << redirect;
  ASSERT_EQ(challenge.size(), 43u) << address;
  // The search has to happen while the opener is still waiting, because its command line is gone
  // from /proc once it ends. The file written next lets it finish.
  EXPECT_EQ(processes_holding({state, challenge}), std::vector<std::string>{});
  tools.write("go", "");

  // The redirect goes in as a parameter by value, so the coroutine has its own copy and does not
  // depend on the lambda object.
  rig.loop.run([](std::string redirect) -> runtime::Task<void> {
    net::HttpClient browser(net::ClientOptions{});
    net::Request request;
    request.url = redirect + "&code=the-code";
    (void)co_await browser.send(std::move(request));
  }(redirect));
  rig.loop.settle();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error();
  web->stop();
}

}  // namespace
}  // namespace tvl::app

namespace tvl::app {
namespace {

// One row runs one of the two commands against one answer of the site. The field answer holds
// compact JSON when the command succeeds and the error text when it fails, and woken tells whether
// the sync loop has to be woken.
struct RefreshCase {
  const char* name;
  bool start;  // sync_now; else refresh_state
  int status;
  const char* body;
  const char* answer;  // compact JSON, or the error text
  bool woken;
};
using tvl::test::PrintTo;

class RefreshCommands : public testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshCommands, PassTheSiteStateThrough) {
  const auto& c = GetParam();
  test::AppRig rig;
  rig.store_token();
  // Both commands use the same path and differ in the method: sync_now posts, refresh_state gets.
  // A command using the wrong method would not meet the answer set here.
  rig.site.route(c.start ? "POST" : "GET", "/api/desktop/refresh", answer(c.status, c.body));
  auto r = rig.loop.run(c.start ? sync_now(rig.app) : refresh_state(rig.app));
  if (r)
    EXPECT_EQ(json::write_compact(*r), c.answer);  // the keys in their order, whatever the site's
  else
    EXPECT_EQ(r.error(), c.answer);
  // Checked in each case, also after an error, so a wake that should not happen is noticed as well
  // as a missing one.
  EXPECT_EQ(rig.app->sync_wake.try_take(), c.woken);
}

// A 404 is not an error: a read then answers idle, while a start answers running and wakes the
// loop. Otherwise the state's text goes through unchanged, and only exactly "running" from
// sync_now wakes, so "Running" is passed on without a wake. For a 429 the 30 in the body becomes
// the wait named in the error.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshCommands,
    testing::Values(
        RefreshCase{"state idle on 404", false, 404, "", R"({"state":"idle"})", false},
        RefreshCase{"sync running on 404", true, 404, "", R"({"state":"running"})", true},
        RefreshCase{"cooldown passes through", true, 200, R"({"state":"cooldown","retryAfterS":120})",
                    R"({"state":"cooldown","retryAfterS":120})", false},
        RefreshCase{"only exactly running wakes", true, 200, R"({"state":"Running"})", R"({"state":"Running"})", false},
        RefreshCase{"running wakes", true, 200, R"({"state":"running","finishedAt":"x"})",
                    R"({"state":"running","finishedAt":"x"})", true},
        RefreshCase{"state keys in order", false, 200, R"({"finishedAt":"x","retryAfterS":5,"state":"cooldown"})",
                    R"({"state":"cooldown","retryAfterS":5,"finishedAt":"x"})", false},
        RefreshCase{"sync keys in order", true, 200, R"({"retryAfterS":5,"state":"cooldown","finishedAt":"x"})",
                    R"({"state":"cooldown","retryAfterS":5,"finishedAt":"x"})", false},
        RefreshCase{"rate limited", true, 429, R"({"retryAfterS":30})", "platform limit reached, retry in 30 s",
                    false}),
    tvl::test::NameOfCase{});

}  // namespace
}  // namespace tvl::app
