// The champion-select windows on the desktop model (work area 0,0 1920x1040): the panel's width,
// side and stacking, the client moved aside once and put back, the overlay fitted over the client
// and owned by it, and the follower's click-through switch on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "champ_select/desktop_windows.hpp"
#include "log/targets.hpp"
#include "support/champ_select_rig.hpp"
#include "champ_select/watcher.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_shell.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::champ_select {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kClientPid = 4242;
// Handles and process ids are separate numbers. This 10 comes back in the desktop log as
// "behind:10".
constexpr WindowId kClient = 10;
constexpr WindowId kOther = 20;

// The fake shell, the desktop model and the real DesktopWindows under test, wired together. The
// members are built in the order written, which matters: the shell needs the loop's executor, and
// the champion-select state needs the windows, the directory and the clock. The callback holds
// this, so a rig must stay where it was made.
struct WindowsRig {
  test::Loop loop;
  test::FakeShell shell{loop.executor()};
  std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
  std::optional<std::uint32_t> client_pid = kClientPid;
  // The process id is read through the rig at each call, not copied once, so a change to
  // client_pid would be seen by the next call.
  std::shared_ptr<DesktopWindows> windows =
      std::make_shared<DesktopWindows>(shell, desktop, [this] { return client_pid; });
  test::TempDir dir;
  std::shared_ptr<ChampSelect> cs = new_champ_select(nullptr, dir / "imports.json", [] { return AssistantInputs{}; },
                                                     LeagueAccess{}, loop.clock, windows);
  // Starts well above the fixed handles, so a window built by the shell is never mistaken for the
  // client or the other program.
  WindowId next_native = 900;

  WindowsRig() {
    // The state is created with the windows and the windows need the state, so the second link can
    // only be made once both exist.
    windows->attach(cs);
    // The work area is 40 pixels shorter than the monitor; a height of 1040 in a check therefore
    // shows that the work area was used.
    desktop->set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
    // Each window the shell builds appears on the desktop with a handle of its own.
    shell.on_build = [this](test::FakeWindow& w) {
      w.native = next_native++;
      // The 100x100 rectangle is a placeholder, so a different one seen later was set by the code
      // under test.
      desktop->put(*w.native, {w.label(), {0, 0, 100, 100}, false, 1, false});
    };
  }
  // Putting the same id again replaces nothing the tests rely on; a restarted client is given an
  // id of its own.
  void client(platform::WindowRect rect, std::uint32_t dpi = 96, WindowId id = kClient) {
    desktop->put(id, {"League of Legends", rect, false, kClientPid, true, dpi});
  }
  // Needs a window that was built and given a handle, so it does not suit the test that switches
  // on_build off.
  WindowId native(std::string_view label) { return *shell.fake(label)->native; }
  std::optional<platform::WindowRect> rect_of(WindowId id) { return desktop->rect(id); }
  // Counts exact names in the fake window's record of calls, which tells a repeated call apart
  // from a state that merely stayed the same.
  int ops(std::string_view label, std::string_view op) {
    auto& all = shell.fake(label)->ops;
    return static_cast<int>(std::count(all.begin(), all.end(), op));
  }
};

TEST(PanelWindow, WidthFollowsTheClientsLogicalHeight) {
  struct Case {
    std::int32_t height;
    std::uint32_t dpi;
    std::int32_t width;
  };
  // The widths fit 0.46 of the client's height, held between 300 and 460 logical pixels: 720 gives
  // 331, 576 would give 264 and is raised, 1080 would give 496 and is capped. At 144 dpi the same
  // 1080 pixels are 720 logical ones, so 331.2 scaled by 1.5 gives 496. A dpi of 0 counts as 96.
  // At 97 dpi the logical width is cut to 327 before scaling back, which gives 330.
  for (auto c : {Case{1080, 96, 460}, Case{720, 96, 331}, Case{576, 96, 300}, Case{1080, 144, 496},
                 Case{720, 0, 331}, Case{720, 97, 330}})
    EXPECT_EQ(panel_width(c.height, c.dpi), c.width) << c.height << " px at " << c.dpi << " dpi";
}

// A client rectangle and the push setting, with where the client and the panel must end. An empty
// by means that the client stays and no move is logged.
struct PlaceCase {
  const char* name;
  platform::WindowRect client;
  bool push;
  std::int32_t client_left;         // after the call
  std::optional<std::int64_t> by;   // the move's log field
  platform::WindowRect panel;
};

class PanelPlacement : public testing::TestWithParam<PlaceCase> {};

TEST_P(PanelPlacement, PlacesThePanelAndMovesTheClientOnlyWhenItHelps) {
  const auto& c = GetParam();
  WindowsRig t;
  log::Capture log;
  t.client(c.client);
  t.windows->show_panel(c.push);  // builds the panel
  t.windows->show_panel(c.push);  // places it again: the client moves at most once

  auto built = t.shell.fake(kPanelLabel)->built_from;
  ASSERT_TRUE(built);
  EXPECT_EQ(built->title, "Tovrel · Seleção de campeões");
  EXPECT_EQ(built->page, "champ-select.html");
  // The window is built at the same default size in each case, even where the panel ends up
  // 414x900 or 460x1040; the real rectangle is set afterwards in physical pixels.
  EXPECT_EQ(built->size, (shell::LogicalSize{331, 720}));
  // Built hidden and without focus, so it neither flashes up at its first place nor takes the
  // keyboard from the client.
  EXPECT_FALSE(built->visible || built->focus || built->decorations || built->resizable || built->always_on_top);
  EXPECT_TRUE(built->skip_taskbar);
  // The second show_panel has to find the window of the first and reuse it.
  EXPECT_EQ(t.shell.built, 1);

  EXPECT_EQ(t.rect_of(kClient)->x, c.client_left);
  auto moved = log.named("client window moved aside for the panel");
  if (c.by) {
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].target, log::kPanelWindowTarget);
    // The field is signed, with a move to the left negative.
    EXPECT_EQ(moved[0].field("by"), std::to_string(*c.by));
  } else {
    EXPECT_TRUE(moved.empty());
  }
  const auto panel = t.native(kPanelLabel);
  EXPECT_EQ(t.rect_of(panel), c.panel);
  auto lines = t.desktop->log();
  // One show for each call, both without activation, so the member's focus is left alone.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "show " + std::to_string(panel) + " noactivate"), 2);
  EXPECT_TRUE(t.desktop->window(panel)->visible);
}

// Client 320 to 1600 leaves 320 on both sides and the panel needs 331, so 11 are missing either
// way; the tie goes left, to 309, with the panel at 1589. From 325 the left side lacks only 6, so
// the client moves right to 331. A client 1600 wide leaves 320 in all for a panel of 414; no move
// could help, so the panel overlaps at 1920 - 414 = 1506. Without push it overlaps by 11. With
// room on the right it touches the client at 1380 and shares its top of 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelPlacement,
    testing::Values(
        PlaceCase{"tie_moves_left_panel_right", {320, 0, 1280, 720}, true, 309, -11, {1589, 0, 331, 720}},
        PlaceCase{"nearer_move_right_panel_left", {325, 0, 1280, 720}, true, 331, 6, {0, 0, 331, 720}},
        PlaceCase{"too_wide_never_moves", {160, 0, 1600, 900}, true, 160, std::nullopt, {1506, 0, 414, 900}},
        PlaceCase{"push_off_overlaps", {320, 0, 1280, 720}, false, 320, std::nullopt, {1589, 0, 331, 720}},
        PlaceCase{"room_right_touches", {100, 50, 1280, 720}, true, 100, std::nullopt, {1380, 50, 331, 720}},
        PlaceCase{"cut_by_work_area", {0, 0, 1620, 1080}, true, 0, std::nullopt, {1460, 0, 460, 1040}}),
    test::NameOfCase{});

TEST(PanelWindow, HighDpiClientGetsAWiderPanel) {
  WindowsRig t;
  t.client({0, 0, 1620, 1080}, 144);
  t.windows->show_panel(true);
  // The width scales with the client's dpi: 496 in place of the 460 that the same height gets at
  // 96.
  EXPECT_EQ(t.rect_of(t.native(kPanelLabel))->width, 496u);
}

// The record of the move holds only while the same window still stands at the place it was moved
// to; otherwise the position belongs to someone else and is left alone.
TEST(PanelWindow, PutsTheClientBackOnlyWhereItWasMovedTo) {
  struct Case {
    const char* name;
    // Runs between the move and the first put_client_back.
    std::function<void(WindowsRig&)> meanwhile;
    std::int32_t left;
    bool logged;
  };
  const Case cases[] = {
      {"untouched", [](WindowsRig&) {}, 320, true},
      {"dragged", [](WindowsRig& t) { t.desktop->change(kClient, [](auto& w) { w.rect.x = 500; }); }, 500, false},
      {"restarted",
       [](WindowsRig& t) {
         // The new window stands at exactly 309, where the old one was moved, but has another
         // handle. It must not be sent to 320, so comparing the position alone would not do.
         t.desktop->remove(kClient);
         t.client({309, 0, 1280, 720}, 96, kClient + 1);
       },
       309, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsRig t;
    log::Capture log;
    t.client({320, 0, 1280, 720});
    t.windows->show_panel(true);
    // Makes sure that the client was really moved; otherwise the dragged and restarted cases would
    // pass without testing anything.
    ASSERT_EQ(t.rect_of(t.desktop->find_window("League of Legends").value())->x, 309);
    c.meanwhile(t);
    t.windows->put_client_back();
    t.windows->put_client_back();  // the record is taken once
    // Looked up by title, because the restarted client no longer has the handle kClient.
    EXPECT_EQ(t.rect_of(t.desktop->find_window("League of Legends").value())->x, c.left);
    auto back = log.named("client window put back");
    EXPECT_EQ(back.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(back[0].target, log::kPanelWindowTarget);
    }
  }
}

TEST(PanelWindow, TopmostWhileTheClientHasTheFocusElseRightBehindIt) {
  WindowsRig t;
  t.client({320, 0, 1280, 720});
  t.desktop->put(kOther, {"other", {0, 0, 800, 600}, false, 7});
  // With the client in front the panel must be topmost, or a click on the client would cover it
  // where they overlap.
  t.desktop->set_foreground(kClient);
  t.windows->show_panel(true);
  const auto panel = t.native(kPanelLabel);
  EXPECT_TRUE(t.desktop->topmost(panel));
  EXPECT_EQ(t.desktop->order().front(), panel);

  // Another program comes to the front: the panel leaves the topmost band, just behind the client.
  t.desktop->set_foreground(kOther);
  // The empty rectangle is not used, because kNoMove and kNoSize limit the call to the stacking
  // order.
  t.desktop->set_window_pos(kOther, {platform::InsertAfter::Kind::NoTopmost, 0}, {}, platform::kNoMove | platform::kNoSize);
  // The two lines checked at the end must be the first ones of the next show_panel, so the earlier
  // calls are dropped.
  t.desktop->clear_log();
  t.windows->show_panel(true);
  EXPECT_FALSE(t.desktop->topmost(panel));
  auto order = t.desktop->order();
  auto client_at = std::find(order.begin(), order.end(), kClient);
  ASSERT_NE(client_at + 1, order.end());
  // Directly behind the client, so no other window stands between the two.
  EXPECT_EQ(*(client_at + 1), panel);
  auto lines = t.desktop->log();
  ASSERT_FALSE(lines.empty());
  // Two calls in this order: the first takes the panel out of the topmost band with place and size
  // kept, the second sets its rectangle behind window 10. Both carry noactivate, so the other
  // program keeps the focus.
  EXPECT_EQ(lines[0], "pos " + std::to_string(panel) + " notopmost 0,0 0x0 nosize|nomove|noactivate");
  EXPECT_EQ(lines[1], "pos " + std::to_string(panel) + " behind:10 1589,0 331x720 noactivate");
}

TEST(PanelWindow, HiddenWithoutAUsableClientAndNotBuiltIsLogged) {
  WindowsRig t;
  log::Capture log;
  t.client({320, 0, 1280, 720});
  t.windows->show_panel(false);
  const auto panel = t.native(kPanelLabel);
  // A minimised client has no place to put a panel beside, so the panel is hidden but the window
  // is kept for later.
  t.desktop->change(kClient, [](auto& w) { w.minimised = true; });
  t.windows->show_panel(false);
  EXPECT_FALSE(t.desktop->window(panel)->visible);
  // Closed on purpose: the next show_panel then has to build a window, which is the step made to
  // fail below.
  t.windows->close_panel_window();
  EXPECT_TRUE(t.shell.fake(kPanelLabel)->closed);

  t.shell.build_fails = "no viewer";
  t.desktop->change(kClient, [](auto& w) { w.minimised = false; });
  t.windows->show_panel(false);
  auto warned = log.named("champ select panel not built");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, log::kPanelWindowTarget);
  // The shell's own message must be part of the logged error, though other text may stand around
  // it.
  EXPECT_NE(warned[0].field("error")->find("no viewer"), std::string::npos);
}

// A window the shell has not put on the screen yet is opened by the shell in its place.
TEST(PanelWindow, AWindowWithoutAHandleIsShownThroughTheShellInPlace) {
  WindowsRig t;
  // Without the callback the built window gets no handle, so it cannot be placed through the
  // desktop and has to go through the shell.
  t.shell.on_build = nullptr;
  t.client({100, 50, 1280, 720});
  t.windows->show_panel(true);
  auto w = t.shell.fake(kPanelLabel);
  EXPECT_TRUE(w->visible);
  // The same place as in the case with room on the right: 100 + 1280 = 1380, and the client's top
  // of 50. At 96 dpi logical and physical pixels are equal.
  EXPECT_EQ(w->position, (shell::LogicalPosition{1380, 50}));
  EXPECT_EQ(w->size, (shell::LogicalSize{331, 720}));
}

// Five chosen champions without roles or names; enough for the hotspots, which depend on the slot
// and the number of cells only.
std::vector<EnemySlot> five_slots() { return enemy_slots({1, 2, 3, 4, 5}, {}, {}); }

TEST(Overlay, FittedOverTheClientOwnedByItAndClickThrough) {
  WindowsRig t;
  log::Capture log;
  t.client({320, 100, 1280, 720});
  t.windows->show_overlay(true);
  // A repeated call has to reuse the window: one build and one log line are expected for both.
  t.windows->show_overlay(true);
  auto w = t.shell.fake(kOverlayLabel);
  ASSERT_TRUE(w && w->built_from);
  EXPECT_EQ(w->built_from->title, "Tovrel · Picks inimigos");
  EXPECT_EQ(w->built_from->page, "champ-select-overlay.html");
  EXPECT_TRUE(w->built_from->transparent);
  EXPECT_FALSE(w->built_from->focusable || w->built_from->focus || w->built_from->visible);
  // Ownership ties the overlay to this one client window, which is why a restarted client needs a
  // new overlay further down.
  EXPECT_EQ(w->owner, kClient);
  // The overlay covers the whole client, so until the pointer is over something of its own, clicks
  // have to pass through.
  EXPECT_TRUE(w->ignore_cursor);
  EXPECT_EQ(t.rect_of(*w->native), (platform::WindowRect{320, 100, 1280, 720}));
  EXPECT_TRUE(t.desktop->window(*w->native)->visible);
  EXPECT_EQ(t.shell.built, 1);
  EXPECT_EQ(log.named("enemy pick overlay shown").size(), 1u);
  // The client lies wholly inside the work area, so the visible part is still the default one.
  EXPECT_EQ(t.cs->visible.get(), (Visible{}));

  // Minimised: hidden, not closed; restored: shown again.
  t.desktop->change(kClient, [](auto& c) { c.minimised = true; });
  t.windows->show_overlay(true);
  EXPECT_FALSE(t.desktop->window(*w->native)->visible);
  EXPECT_FALSE(w->closed);
  t.desktop->change(kClient, [](auto& c) { c.minimised = false; });
  t.windows->show_overlay(true);
  EXPECT_TRUE(t.desktop->window(*w->native)->visible);

  // A window partly off the work area: the pages are told the visible part once.
  t.desktop->change(kClient, [](auto& c) { c.rect = {1600, 100, 1280, 720}; });
  auto before = t.shell.emitted.size();
  t.windows->show_overlay(true);
  t.windows->show_overlay(true);
  // The client spans 1600 to 2880 and the work area ends at 1920, so 320 of its 1280 pixels show,
  // a right edge of 0.25.
  EXPECT_EQ(t.cs->visible.get(), (Visible{0, 0, 0.25, 1}));
  // One event for two calls: the pages hear of the visible part only when it differs from the last
  // one.
  EXPECT_EQ(t.shell.emitted.size(), before + 1);

  // The client restarted with a new window: a new overlay owned by it.
  t.desktop->remove(kClient);
  t.client({0, 0, 1280, 720}, 96, kClient + 5);
  t.windows->show_overlay(true);
  // The old overlay is closed and not handed over, and the new one names the new window as its
  // owner.
  EXPECT_TRUE(w->closed);
  EXPECT_EQ(t.shell.fake(kOverlayLabel)->owner, kClient + 5);
  t.windows->show_overlay(false);
  EXPECT_TRUE(t.shell.fake(kOverlayLabel)->closed);
}

TEST(Overlay, FollowerSwitchesClickThroughOnlyOnAChange) {
  WindowsRig t;
  t.client({320, 100, 1280, 720});
  // The follower finds the hotspots through the slots in the panel state; here they are set
  // directly, without a watcher.
  t.cs->panel.slots = five_slots();
  t.windows->show_overlay(true);
  // Outside the client, so the follower has no reason to leave click-through.
  t.desktop->set_cursor(platform::ScreenPoint{10, 10});
  auto follower = start_overlay_follower(t.shell, t.windows, t.cs);
  t.loop.advance(200ms);
  EXPECT_EQ(t.ops(kOverlayLabel, "set_ignore_cursor_events"), 1) << "only the switch at build";

  // Over the hotspot of the first enemy (column 1194..1254, rows 105..165 of the client).
  t.desktop->set_cursor(platform::ScreenPoint{320 + 1200, 100 + 110});
  t.loop.advance(100ms);
  EXPECT_EQ(t.ops(kOverlayLabel, "set_ignore_cursor_events"), 2);
  EXPECT_FALSE(t.shell.fake(kOverlayLabel)->ignore_cursor);
  // The pointer rests on the hotspot through several more looks of the follower, and the count has
  // to stay at 2.
  t.loop.advance(300ms);
  EXPECT_EQ(t.ops(kOverlayLabel, "set_ignore_cursor_events"), 2);

  // A point inside the client, but on no hotspot; it is also chosen to lie under the card set
  // below.
  t.desktop->set_cursor(platform::ScreenPoint{320 + 600, 100 + 300});
  t.loop.advance(100ms);
  EXPECT_EQ(t.ops(kOverlayLabel, "set_ignore_cursor_events"), 3);
  EXPECT_TRUE(t.shell.fake(kOverlayLabel)->ignore_cursor);

  // The card the page reported shown takes the pointer too; a closed overlay forgets it.
  t.cs->card.set({true, 0.4, 0.3, 0.2, 0.2});
  t.loop.advance(100ms);
  EXPECT_FALSE(t.shell.fake(kOverlayLabel)->ignore_cursor);
  t.windows->close_overlay();
  EXPECT_FALSE(t.cs->card.get().shown);
  // Closing returns the switch to its starting value, so a later overlay does not begin by
  // catching clicks.
  EXPECT_TRUE(t.windows->click_through());
  // The follower uses the shell, the windows and the state of the rig, so it has to end before
  // they do.
  follower.cancel();
  t.loop.settle();
}

TEST(Overlay, SlotCentresAndHitSquaresFollowThePortraitColumn) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    for (std::uint64_t n = 1; n <= 5; ++n) {
      // The champion 7 is repeated and not 0, as a cell of 0 would yield no slot and upset the
      // count.
      std::vector<std::int64_t> enemies(n, 7);
      auto slots = enemy_slots(enemies, {}, {});
      ASSERT_EQ(slots.size(), n);
      for (std::uint64_t m = 0; m < n; ++m) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " m " << m << " of " << n);
        // The column is centred on one fixed height and grows evenly both ways, a ninth of the
        // height per slot. With five enemies the first sits two steps above the middle, with one
        // it sits on it.
        const double cy = 0.40925925925925927 + (static_cast<double>(m) - (static_cast<double>(n) - 1) / 2) / 9;
        EXPECT_NEAR(slots[m].cy, cy, 1e-12);
        EXPECT_DOUBLE_EQ(slots[m].cx, 0.95625);
        EXPECT_NEAR(slots[m].r, 1.0 / 24, 1e-15);
        auto box = hotspot_box(m, n, w, h);
        // The box is in whole pixels while the slot is a fraction, so the two may differ by up to
        // one pixel.
        EXPECT_NEAR(box.top + box.side / 2.0, cy * h, 1.0);
        EXPECT_NEAR(box.left + box.side / 2.0, 0.95625 * w, 1.0);
        EXPECT_NEAR(box.side, h / 12.0, 1.0);
      }
    }
  }
  // Two enemies sit half a spacing either side of the centre.
  auto two = enemy_slots({7, 8}, {}, {});
  EXPECT_NEAR(two[0].cy, 0.3537, 1e-4);
  EXPECT_NEAR(two[1].cy, 0.4648, 1e-4);
  // 0.3537 of 720 is 254.67; less the radius of 30 that is 224.67, rounded to 225.
  EXPECT_EQ(hotspot_box(0, 2, 1280, 720).top, round_px(0.3537037037037037 * 720 - 30));
  // Left is 0.95625 * 1280 - 30 = 1194. The centre 0.18704 * 720 = 134.67 less 30 rounds to 105,
  // and the side is 720 / 12 = 60.
  EXPECT_EQ(hotspot_box(0, 5, 1280, 720), (HitBox{1194, 105, 60}));
  EXPECT_EQ(hotspot_box(4, 5, 1280, 720).top, 425);
  // A count of 0 is treated as 1, so the box falls on the middle of the column.
  EXPECT_EQ(hotspot_box(0, 0, 1280, 720), hotspot_box(0, 1, 1280, 720));
  // A cell without a champion keeps the later ones in place.
  auto gap = enemy_slots({0, 9, 0}, {"TOP", "JUNGLE"}, {{9, "Annie"}});
  ASSERT_EQ(gap.size(), 1u);
  EXPECT_EQ(gap[0].slot, 1u);
  EXPECT_EQ(gap[0].of, 3u);
  EXPECT_EQ(gap[0].role, "JUNGLE");
  EXPECT_EQ(gap[0].alias, "Annie");

  auto slots = five_slots();
  // The box takes in its first column and row but not the one at left + side: 1194 hits, while
  // 1254 and 1193 miss. With no slots nothing can be hit.
  EXPECT_TRUE(hotspot_hit(slots, 1280, 720, 1194, 105));
  EXPECT_FALSE(hotspot_hit(slots, 1280, 720, 1254, 105));
  EXPECT_FALSE(hotspot_hit(slots, 1280, 720, 1193, 105));
  EXPECT_FALSE(hotspot_hit({}, 1280, 720, 1200, 110));
}

TEST(Overlay, PixelConversionsSaturateAndNaNIsZero) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    std::int32_t round, trunc, ceil;
  };
  // Halves round away from zero, so -2.5 gives -3, while ceil gives -2. Converting a double
  // outside the int32 range is undefined in C++, hence the limits for huge and infinite values and
  // 0 for NaN.
  for (auto c : {Case{2.5, 3, 2, 3}, Case{-2.5, -3, -2, -2}, Case{nan, 0, 0, 0}, Case{1e300, kMax, kMax, kMax},
                 Case{-1e300, kMin, kMin, kMin}, Case{std::numeric_limits<double>::infinity(), kMax, kMax, kMax}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(round_px(c.v), c.round);
    EXPECT_EQ(trunc_px(c.v), c.trunc);
    EXPECT_EQ(ceil_px(c.v), c.ceil);
  }
  // A card of NaN or huge fractions never hits and never overflows.
  EXPECT_FALSE(card_hit({true, nan, nan, nan, nan}, 1280, 720, 10, 10));
  EXPECT_FALSE(card_hit({true, 0, 0, 1e300, 1e300}, 1280, 720, -5, 10));
  // The huge size stops at the largest pixel value, so the card still covers the point 5, 10; only
  // the point left of its edge at 0 misses. A card not shown never hits, whatever its size.
  EXPECT_TRUE(card_hit({true, 0, 0, 1e300, 1e300}, 1280, 720, 5, 10));
  EXPECT_FALSE(card_hit({false, 0, 0, 1, 1}, 1280, 720, 5, 10));
}

TEST(Overlay, VisiblePartIsTheClientInsideTheWorkArea) {
  const ScreenRect work{0, 0, 1920, 1040};
  EXPECT_EQ(visible_part(work, {0, 0, 1280, 720}), (Visible{0, 0, 1, 1}));
  // The four numbers are left, top, right and bottom edges as fractions of the client, not a width
  // and a height: (1920 - 1600) / 1280 gives the right edge 0.25.
  EXPECT_EQ(visible_part(work, {1600, 0, 1280, 720}), (Visible{0, 0, 0.25, 1}));
  // Cut at the left and the bottom: 320 / 1280 = 0.25 is off to the left, and (1040 - 680) / 720 =
  // 0.5 is where the work area ends.
  EXPECT_EQ(visible_part(work, {-320, 680, 1280, 720}), (Visible{0.25, 0, 1, 0.5}));
  // No work area, no overlap and a client without width each give the default; the last would
  // otherwise mean dividing by zero.
  EXPECT_EQ(visible_part(std::nullopt, {1600, 0, 1280, 720}), (Visible{}));
  EXPECT_EQ(visible_part(work, {3000, 0, 1280, 720}), (Visible{}));
  EXPECT_EQ(visible_part(work, {0, 0, 0, 720}), (Visible{}));
}

// The watcher against the fake League client, with the desktop windows: entering champion select
// opens the panel beside the client window and the overlay over it; leaving closes both and puts
// the client back.
TEST(ChampSelectWindows, FollowTheWatcherInAndOutOfChampionSelect) {
  test::ChampSelectRig t;
  log::Capture log;
  // The windows find the client by process, so this id has to match the one on the desktop window
  // below.
  t.bench.processes.add(4343, "LeagueClientUx.exe");
  auto desktop = std::make_shared<test::FakeDesktop>();
  desktop->put(kClient, {"League of Legends", {320, 0, 1280, 720}, false, 4343, true});
  WindowId next = 900;
  t.rig.shell.on_build = [&](test::FakeWindow& w) {
    w.native = next++;
    desktop->put(*w.native, {w.label(), {0, 0, 100, 100}, false, 1, false});
  };
  league::Locator* locator = &t.bench.locator;
  auto windows = std::make_shared<DesktopWindows>(t.rig.shell, desktop,
                                                  [locator] { return locator->find_process(kClientProcess); });
  // A copy with the push turned on; without it the client would stay at 320 and there would be
  // nothing to put back.
  auto inputs = t.inputs;
  inputs.push_client = true;
  // A second state beside the rig's own, because this one has to be tied to the real
  // DesktopWindows.
  auto cs = new_champ_select(t.rig.app->api, t.rig.dir.path() / "imports.json", [&] { return inputs; },
                             LeagueAccess{&t.bench.locator, t.bench.ca.root_pem}, t.rig.loop.clock, windows);
  windows->attach(cs);
  Watcher watcher{cs, t.rig.shell};

  t.league.set_champ_session(test::session_of(103, false, {12}));
  t.rig.loop.run(watcher.tick(false));
  auto panel = t.rig.shell.fake(kPanelLabel);
  auto overlay = t.rig.shell.fake(kOverlayLabel);
  ASSERT_TRUE(panel && overlay);
  EXPECT_EQ(desktop->rect(kClient)->x, 309);
  EXPECT_EQ(desktop->rect(*panel->native), (platform::WindowRect{1589, 0, 331, 720}));
  // The overlay starts at 309 and not at 320, so it was fitted after the panel had moved the
  // client; the other order would leave it 11 pixels off.
  EXPECT_EQ(desktop->rect(*overlay->native), (platform::WindowRect{309, 0, 1280, 720}));
  EXPECT_EQ(overlay->owner, kClient);

  t.league.set_champ_session(std::nullopt);
  t.rig.loop.run(watcher.tick(true));
  EXPECT_TRUE(panel->closed);
  EXPECT_TRUE(overlay->closed);
  // Back at the place from before champion select, which the windows had recorded when they moved
  // the client.
  EXPECT_EQ(desktop->rect(kClient)->x, 320);
  EXPECT_EQ(log.named("client window put back").size(), 1u);
  // Tasks started by the ticks may still be running and use objects of this test, so the loop is
  // settled until the counter reaches 0.
  EXPECT_TRUE(test::eventually([&] {
    t.rig.loop.settle();
    return cs->tasks_running.load() == 0;
  }));
}

}  // namespace
}  // namespace tvl::champ_select
