/*
 * Shows the main window on a fake shell and checks its size, its place and the order of
 * operations. `show_main_window` finds the window or builds it from its config entry, fits it to
 * the monitor's work area, then shows, unminimises and focuses it. The table covers the arithmetic
 * of the fit, and the later tests take away one thing at a time: the window, its entry, the
 * monitor, the known size or a working operation. Failures are read from the captured log or from
 * the window's `ops`.
 */
#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "log/log.hpp"
#include "support/fake_shell.hpp"
#include "support/loop.hpp"
#include "support/case_name.hpp"

namespace tvl {
namespace {

using app::ShowReason;

// `work` and `inner` are in physical pixels, `size` and `position` in logical ones. `scale`
// divides the first pair into the second: 2880 at 1.5 is 1920.
struct FitCase {
  const char* name;
  shell::PhysicalRect work;
  double scale;
  shell::PhysicalSize inner;  // physical
  shell::LogicalSize size;
  shell::LogicalPosition position;
};
using tvl::test::PrintTo;

class MainWindowFit : public testing::TestWithParam<FitCase> {};

TEST_P(MainWindowFit, FitsAndCentresOnTheWorkArea) {
  const auto& c = GetParam();
  test::Loop loop;
  test::FakeShell shell(loop.executor());
  shell.monitor = shell::Monitor{"m", c.work, c.work, c.scale};
  auto w = shell.add_window("main", c.inner);
  app::show_main_window(shell, ShowReason::Tray);
  // Both are optional and are dereferenced below, so the test ends here if either was not set.
  ASSERT_TRUE(w->size && w->position);
  EXPECT_NEAR(w->size->width, c.size.width, 1e-9);
  EXPECT_NEAR(w->size->height, c.size.height, 1e-9);
  EXPECT_NEAR(w->position->x, c.position.x, 1e-9);
  EXPECT_NEAR(w->position->y, c.position.y, 1e-9);
  // Size and position come before "show", so the window does not appear in its old place and then
  // jump.
  EXPECT_EQ(w->ops, (std::vector<std::string>{"set_size", "set_position", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(w->visible && w->focused);
}

// Each side is cut to nine tenths of the work area: 1040 gives 936, and centring gives x = (1920 -
// 700) / 2 = 610 and y = (1040 - 936) / 2 = 52. "tiny" fills its whole 380 x 500 area instead of
// shrinking to 342 x 450. A window below the limit keeps its size, and the second monitor's left
// edge is added: 1920 + (2560 - 700) / 2 = 2850.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowFit,
    testing::Values(FitCase{"full_hd", {0, 0, 1920, 1040}, 1.0, {700, 980}, {700, 936}, {610, 52}},
                    FitCase{"full_hd_scale_1_5", {0, 0, 2880, 1560}, 1.5, {1050, 1470}, {700, 936}, {610, 52}},
                    FitCase{"laptop", {0, 0, 1366, 728}, 1.0, {700, 980}, {700, 655.2}, {333, 36.4}},
                    FitCase{"tiny", {0, 0, 380, 500}, 1.0, {700, 980}, {380, 500}, {0, 0}},
                    FitCase{"enlarged", {0, 0, 1920, 1040}, 1.0, {1900, 1030}, {1728, 936}, {96, 52}},
                    FitCase{"small_window_keeps_size", {0, 0, 1920, 1040}, 1.0, {500, 700}, {500, 700}, {710, 170}},
                    FitCase{"second_monitor", {1920, 0, 2560, 1400}, 1.0, {700, 980}, {700, 980}, {2850, 210}}),
    tvl::test::NameOfCase{});

TEST(MainWindow, BuildsTheWindowFromItsEntryWhenItIsMissing) {
  test::Loop loop;
  test::FakeShell shell(loop.executor());
  log::Capture capture;
  app::show_main_window(shell, ShowReason::Launch);
  auto w = shell.fake("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(shell.built, 1);
  // A freshly built window goes through the same fit, which brings its height to 936.
  EXPECT_NEAR(w->size->height, 936, 1e-9);
  EXPECT_TRUE(w->visible);
  auto shown = capture.named("window shown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].field("reason"), "Launch");

  // Destroyed by other means: the next call builds it again.
  w->closed = true;
  app::show_main_window(shell, ShowReason::Tray);
  EXPECT_EQ(shell.built, 2);
}

// A config without an entry for the window means that no build is tried, so there is nothing to
// warn of. A build that is tried and fails leaves one warning with the shell's text.
TEST(MainWindow, NoEntryOrAFailedBuildShowsNothing) {
  test::Loop loop;
  shell::AppConfig bare;
  test::FakeShell no_entry(loop.executor(), bare);
  log::Capture capture;
  app::show_main_window(no_entry, ShowReason::Tray);
  EXPECT_EQ(no_entry.built, 0);
  EXPECT_TRUE(capture.named("window not rebuilt").empty());

  test::FakeShell failing(loop.executor());
  failing.build_fails = "no display";
  app::show_main_window(failing, ShowReason::SignIn);
  auto warned = capture.named("window not rebuilt");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "window operation failed: no display");
}

TEST(MainWindow, WithoutAMonitorItIsShownWhereItIs) {
  test::Loop loop;
  test::FakeShell shell(loop.executor());
  auto w = shell.add_window("main", {900, 900});
  w->monitor.reset();  // the window's monitor answers "none": the primary is not asked
  app::show_main_window(shell, ShowReason::Tray);
  EXPECT_EQ(w->ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));

  // This time both monitor queries fail instead of answering "none"; the outcome is the same, with
  // no size or position set.
  auto v = shell.add_window("main", {900, 900});
  v->monitor_query_fails = true;
  v->primary_query_fails = true;
  app::show_main_window(shell, ShowReason::Tray);
  EXPECT_EQ(v->ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

TEST(MainWindow, FallsBackToThePrimaryMonitorAndTheConfiguredSize) {
  test::Loop loop;
  test::FakeShell shell(loop.executor());
  auto w = shell.add_window("main", {1, 1});
  // A failed query leads on to the primary monitor, unlike the answer "none" in the test above.
  w->monitor_query_fails = true;
  w->inner.reset();  // size unknown: 700 x 980 is assumed
  app::show_main_window(shell, ShowReason::Tray);
  ASSERT_TRUE(w->size);
  // The 1 x 1 given at the start was cleared, so this width comes from the assumed 700 x 980, with
  // the height cut to 936.
  EXPECT_EQ(*w->size, (shell::LogicalSize{700, 936}));
}

TEST(MainWindow, EveryFailureIsSkippedOneByOne) {
  test::Loop loop;
  test::FakeShell shell(loop.executor());
  auto w = shell.add_window("main", {700, 980});
  // "set_focus" is left out, so `focused` below proves that the sequence ran to its end. Failed
  // operations are recorded in `ops` too.
  w->failing = {"set_size", "set_position", "show", "unminimize"};
  app::show_main_window(shell, ShowReason::Tray);
  EXPECT_EQ(w->ops, (std::vector<std::string>{"set_size", "set_position", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(w->focused);
}

}  // namespace
}  // namespace tvl
