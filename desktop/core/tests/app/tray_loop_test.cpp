// The tray's status loop and menu on the virtual clock, and the gates that read the app state.
#include <gtest/gtest.h>

#include "support/app_rig.hpp"
#include "app/tray.hpp"
#include "support/fake_processes.hpp"

namespace tvl::app {
namespace {

// The tray model the loop writes to.
struct TrayModel final : shell::Tray {
  // The setters keep only the latest value of each kind. The shared call counter is what lets a
  // test see that a pass of the loop sent nothing at all.
  std::string tooltip = "Tovrel";
  std::optional<shell::Image> image;
  std::map<std::string, std::string, std::less<>> labels;
  std::map<std::string, bool, std::less<>> checks;
  int calls = 0;
  void set_tooltip(std::string t) override { tooltip = std::move(t), ++calls; }
  void set_image(shell::Image i) override { image = std::move(i), ++calls; }
  void set_item_label(std::string_view id, std::string l) override { labels[std::string(id)] = std::move(l), ++calls; }
  void set_item_checked(std::string_view id, bool c) override { checks[std::string(id)] = c, ++calls; }
};

// Joins the app rig to a tray model and the shared TrayState. The same state goes to the icon's
// menu and to the status loop, so both work on one tray.
struct TrayRig : test::AppRig {
  TrayModel model;
  std::shared_ptr<TrayState> tray = std::make_shared<TrayState>();
  // A flat icon with all bytes 7, so a painted dot makes the image compare unequal to it.
  shell::Image icon = shell::Image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 7)};

  void start() {
    rig_icon();
    // The loop asks for the tray through a function, which here hands out the model owned by the
    // rig. Settling afterwards brings the loop to its first wait, so the advances in the tests
    // count from there.
    loop.spawn(tray_status_loop([this] { return &model; }, app, tray, icon));
    loop.settle();
  }
  void rig_icon() { (void)shell.set_tray(tray_icon(shell, app, tray, icon)); }
  // Needs rig_icon first, because the menu handler belongs to the icon that set_tray gave the
  // shell.
  void click(std::string_view id) { shell.tray_icon->on_menu(id); }
};

TEST(TrayLoop, InAGameWithRecordingOffWithinOnePass) {
  TrayRig rig;
  rig.app->settings.with([](state::Settings& s) { s.recording = false; });
  rig.app->status.with([](state::Status& s) { s.client = "InProgress"; });
  rig.start();
  rig.loop.advance(std::chrono::seconds(2));
  EXPECT_EQ(rig.model.calls, 0);  // the first pass comes after 3 s
  rig.loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(rig.model.tooltip, "Tovrel · Em jogo · gravação pausada");
  EXPECT_EQ(rig.model.labels["status"], "Em jogo · gravação pausada");
  // The check on "rec" marks the pause, so it is on when recording is off.
  EXPECT_TRUE(rig.model.checks["rec"]);
  ASSERT_TRUE(rig.model.image);
  EXPECT_EQ(*rig.model.image, rig.icon);  // no dot without a capture
}

TEST(TrayLoop, TheDotFollowsTheCaptureAndNothingIsSentWhileNothingChanges) {
  TrayRig rig;
  rig.app->status.with([](state::Status& s) { s.client = "InProgress", s.rec = state::rec::Capturing{30}; });
  rig.start();
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(rig.model.tooltip, "Tovrel · Gravando · Em jogo");
  EXPECT_EQ(*rig.model.image, recording_icon(rig.icon, true));
  int calls = rig.model.calls;
  // An hour holds 1200 passes at 3 s each. An equal call count shows that the loop compares with
  // what it last sent, for the image as well as the texts.
  rig.loop.advance(std::chrono::hours(1));
  EXPECT_EQ(rig.model.calls, calls);
  rig.app->status.with([](state::Status& s) { s.rec = state::rec::Armed{}; });
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(rig.model.labels["status"], "Em jogo");
  EXPECT_EQ(*rig.model.image, rig.icon);
  // EndOfGame has no status word of its own, so the tooltip falls back to the bare name.
  rig.app->status.with([](state::Status& s) { s.client = "EndOfGame"; });
  rig.loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(rig.model.tooltip, "Tovrel");
}

TEST(TrayMenu, PauseFlipsRecordingInTheFileAndTellsThePages) {
  TrayRig rig;
  rig.rig_icon();
  rig.click("rec");
  // The file and the memory are both checked after the first click, since the command has to
  // change them together. Two clicks give two change events, one for each flip.
  EXPECT_FALSE(state::load_settings(rig.dir / "settings.json").recording);
  EXPECT_FALSE(rig.app->settings.get().recording);
  rig.click("rec");
  EXPECT_TRUE(state::load_settings(rig.dir / "settings.json").recording);
  EXPECT_EQ(rig.changed_events(), 2u);
}

TEST(TrayMenu, SiteOpensTheLastMatchElseTheSite) {
  TrayRig rig;
  rig.rig_icon();
  rig.click("site");
  // With no last match the first click opened the site's own address. Setting one here changes
  // what the same menu item opens, so the address is looked up at the click.
  rig.app->last_match.set("https://tovrel.test/m/9");
  rig.click("site");
  EXPECT_EQ(rig.shell.links, (std::vector<std::string>{rig.site.url(), "https://tovrel.test/m/9"}));
  rig.click("quit");
  EXPECT_EQ(rig.shell.exit_code, 0);
}

// Loading lasts through 240 s after the game process is seen and turns into InMatch at 241 s, so
// the limit itself still counts as loading. The survey values are filled in first because the gate
// answers differently without them, as the next test shows.
TEST(Gates, GameActivityOnTheClock) {
  test::AppRig rig;
  auto processes = std::make_shared<test::FakeProcesses>();
  rig.app->processes = processes;
  rig.app->hardware.with([](capture::HardwareSurvey& h) { h.cpu_threads = 8, h.ram_gb = 16; });
  EXPECT_EQ(game_activity(*rig.app), state::GameActivity::Free);
  processes->add(40, "League of Legends.exe");
  EXPECT_TRUE(in_game(*rig.app));
  EXPECT_EQ(game_activity(*rig.app), state::GameActivity::Loading);
  rig.loop.advance(std::chrono::seconds(240));
  EXPECT_EQ(game_activity(*rig.app), state::GameActivity::Loading);
  rig.loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(game_activity(*rig.app), state::GameActivity::InMatch);
  EXPECT_TRUE(match_started(*rig.app));
  // Removing the process ends the activity at once, with no wait on the clock.
  processes->table.clear();
  EXPECT_EQ(game_activity(*rig.app), state::GameActivity::Free);
}

// No hardware values are set here, and the client phase alone gives InMatch without a loading
// stage.
TEST(Gates, BeforeTheSurveyAGameIsAMatchAtOnce) {
  test::AppRig rig;
  rig.app->status.with([](state::Status& s) { s.client = "InProgress"; });
  EXPECT_EQ(game_activity(*rig.app), state::GameActivity::InMatch);
}

TEST(Gates, UploadsNeedClipsOnNoGameAndAStoredToken) {
  test::AppRig rig;
  EXPECT_FALSE(uploads_allowed(*rig.app));
  rig.store_token();
  EXPECT_TRUE(uploads_allowed(*rig.app));
  // The token stays in place, so the game being recorded is what closes the gate again.
  rig.app->status.with([](state::Status& s) { s.recordingGame = 3; });
  EXPECT_FALSE(uploads_allowed(*rig.app));
}

TEST(Gates, HoldProbeOnTheClock) {
  test::AppRig rig;
  auto now = rig.loop.clock.unix_seconds();
  rig.app->status.with([&](state::Status& s) { s.client = "Lobby", s.busy_until = now + 180; });
  EXPECT_EQ(update_hold_probe(*rig.app), (state::HoldProbe{"Lobby", true}));
  // The hold ends at busy_until itself: 180 s on, the clock equals the stored time and the probe
  // is no longer busy.
  rig.loop.advance(std::chrono::seconds(180));
  EXPECT_EQ(update_hold_probe(*rig.app), (state::HoldProbe{"Lobby", false}));
  // Two of the five clips are still unsent, which keeps the probe busy although busy_until has
  // passed.
  rig.app->status.with([](state::Status& s) { s.clipsTotal = 5, s.clipsSent = 3; });
  EXPECT_TRUE(update_hold_probe(*rig.app).busy);
}

}  // namespace
}  // namespace tvl::app

namespace tvl::app {
namespace {

TEST(Gates, ChampSelectInputsCopyTheSettingsTheClientAndTheSignIn) {
  test::AppRig rig;
  rig.store_token();
  rig.app->status.with([](state::Status& s) { s.client = "ChampSelect"; });
  rig.app->settings.with([](state::Settings& s) { s.rankSet = "emerald", s.autoRunes = true; });
  // The inputs are compared by position, and four of them are plain booleans. A change in the
  // order of the fields would still compile, so the expected values have to be moved with it.
  EXPECT_EQ(champ_select_inputs(*rig.app), (champ_select::AssistantInputs{"emerald", "ChampSelect", true, false, true, true}));
}

}  // namespace
}  // namespace tvl::app
