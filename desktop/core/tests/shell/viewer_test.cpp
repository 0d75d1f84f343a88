#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>

#include "log/log.hpp"
#include "platform/factories.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/process.hpp"
#include "support/recording_viewer.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tvl {
namespace {

// A web shell whose viewer is the recording stand-in, on a monitor at scale 1.5.
struct ViewerShell {
  runtime::Runtime rt{2};
  std::unique_ptr<shell::WebShell> web;
  // Atomic because the close handler can add to it while the test thread is polling it.
  std::atomic<int> closed_outside{0};

  // `as_root` is passed to the shell as an option, so the root behaviour can be tested without
  // running as root.
  explicit ViewerShell(const test::RecordingViewer& fake, bool as_root = false) {
    shell::WebShellOptions options;
    options.executor = rt.executor();
    options.clock = &runtime::system_clock();
    options.viewer = {shell::Viewer::Kind::Chromium, fake.program().string(), fake.profile_dir(), fake.launch_dir(),
                      as_root};
    options.monitor = shell::model_monitor("2880x1600@1.5");
    web = std::move(*shell::WebShell::start(std::move(options)));
    web->set_viewer_closed_handler([this](std::string_view label) {
      if (label == "main") ++closed_outside;
    });
    shell::WindowConfig main;
    main.label = "main";
    // Built hidden so that no viewer starts yet; the first run recorded belongs to the test's own
    // show().
    main.visible = false;
    (void)web->build_window(main);
  }
  // Stops the shell while the counter its close handler writes to still exists; `web` is then
  // destroyed before `rt`, whose executor it was given.
  ~ViewerShell() { web->stop(); }
  std::shared_ptr<shell::Window> main() { return web->window("main"); }
};

// Matches one whole argument, so a flag with a different value does not count.
bool has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

TEST(Viewer, HidingClosesTheBrowserWindowAndShowingOpensOneAtTheModelsSizeAndPlace) {
  test::RecordingViewer fake;
  ViewerShell s(fake);
  auto w = s.main();
  ASSERT_TRUE(w->set_size({700, 936}));
  ASSERT_TRUE(w->set_position({610, 52}));
  ASSERT_TRUE(w->show());
  ASSERT_TRUE(test::eventually([&] { return fake.runs().size() == 1; }));
  auto first = fake.runs()[0];
  // The monitor's scale of 1.5 is applied to the model's values: 700x936 becomes 1050x1404, and
  // position 610,52 becomes 915,78.
  EXPECT_TRUE(has(first.args, "--window-size=1050,1404"));
  EXPECT_TRUE(has(first.args, "--window-position=915,78"));
  // The profile folder ends in the window's label, here "main".
  EXPECT_TRUE(has(first.args, "--user-data-dir=" + (fake.profile_dir() / "main").string()));
  EXPECT_FALSE(has(first.args, "--no-sandbox"));
  // Showing a shown window starts no second viewer.
  ASSERT_TRUE(w->show());

  ASSERT_TRUE(w->hide());
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(first.pid); }));
  // Hiding ends the browser process only; the shell still knows the window and can show it again.
  EXPECT_TRUE(s.web->window("main"));

  ASSERT_TRUE(w->show());
  ASSERT_TRUE(test::eventually([&] { return fake.runs().size() == 2; }));
  auto second = fake.runs()[1];
  EXPECT_TRUE(has(second.args, "--window-size=1050,1404"));
  EXPECT_TRUE(has(second.args, "--window-position=915,78"));
  // The shell ended the first viewer itself through hide(), so that end must not count as a close
  // from outside.
  EXPECT_EQ(s.closed_outside, 0);

  // Ended from outside (the window manager's close): counted as the window's close, once.
  ::kill(second.pid, SIGTERM);
  EXPECT_TRUE(test::eventually([&] { return s.closed_outside == 1; }));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(second.pid); }));
  // Still two: the repeated show() started no viewer, and the killed one was not started again.
  EXPECT_EQ(fake.runs().size(), 2u);
}

// The viewer's browser window is found by its process on the display once it is there, and gets
// the owner and click-through the core gave the window before.
TEST(Viewer, TheBrowserWindowIsTheNativeHandleAndGetsTheOwnerAndClickThrough) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  test::TempDir dir;
  // A browser stand-in that becomes the test window program in the same process.
  auto program = dir.write("viewer", "#!/bin/sh\nDISPLAY='" + xvfb.display() + "' exec '" +
                                         std::string(TVL_TEST_WINDOW_BINARY) + "' --title viewer --size 320x240\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir / "launch");
  test::TestWindow client(xvfb.display(), {"--title", "League of Legends"});
  ASSERT_NE(client.id(), 0u);

  runtime::Runtime rt{2};
  shell::WebShellOptions options;
  options.executor = rt.executor();
  options.clock = &runtime::system_clock();
  options.viewer = {shell::Viewer::Kind::Chromium, program.string(), dir / "profile", dir / "launch", false};
  options.desktop = platform::make_desktop(xvfb.display());
  // Keeps a handle on the desktop, since `options` is moved into the shell on the next line.
  auto desktop = options.desktop;
  auto web = std::move(*shell::WebShell::start(std::move(options)));
  shell::WindowConfig overlay;
  overlay.label = "csoverlay";
  overlay.visible = false;
  auto w = *web->build_window(overlay);
  EXPECT_FALSE(w->native_handle()) << "not on the screen yet";
  // Click-through and owner are set while no native window exists, so the shell has to remember
  // them until one appears.
  ASSERT_TRUE(w->set_ignore_cursor_events(true));
  ASSERT_TRUE(w->set_owner(client.id()));
  ASSERT_TRUE(w->show());

  std::optional<platform::WindowId> native;
  ASSERT_TRUE(test::eventually([&] {
    auto h = w->native_handle();
    if (h) native = *h;
    return h.has_value();
  }));
  EXPECT_NE(*native, client.id());
  // Read without polling: the owner must already be in place when native_handle() first gives a
  // window.
  EXPECT_EQ(desktop->owner(*native), client.id());
  EXPECT_TRUE(w->set_ignore_cursor_events(false));
  EXPECT_TRUE(w->set_owner(std::nullopt));
  EXPECT_FALSE(desktop->owner(*native));
  ASSERT_TRUE(w->close());
  EXPECT_FALSE(w->native_handle());
  web->stop();
}

TEST(Viewer, AViewerThatCannotOpenSaysWhyAndWhereThePageIs) {
  test::RecordingViewer fake(1, "Running as root without --no-sandbox is not supported");
  log::Capture logs;
  testing::internal::CaptureStderr();
  ViewerShell s(fake, true);
  ASSERT_TRUE(s.main()->show());
  ASSERT_TRUE(test::eventually([&] { return logs.named("window not opened").size() == 1; }));
  // Capture ends as soon as the log record is seen, so the message on standard error must have
  // been written by then.
  auto out = testing::internal::GetCapturedStderr();
  auto page = "http://127.0.0.1:" + std::to_string(s.web->port()) + "/index.html?label=main";
  auto line = logs.named("window not opened")[0];
  EXPECT_EQ(line.field("address"), page);
  EXPECT_EQ(line.field("reason"), fake.program().string() + " ended with code 1 before its page opened");
  EXPECT_EQ(line.field("address")->find('#'), std::string::npos);  // the log never gets the token
  // Unlike the log record, the terminal message carries the full window address, token included,
  // so that the page can be opened by hand.
  EXPECT_NE(out.find("window main did not open (" + *line.field("reason") + "); open " + s.web->window_address("main")),
            std::string::npos)
      << out;
  // A viewer that fails before its page opens is not a close of the window.
  EXPECT_EQ(s.closed_outside, 0);

  // As root the viewer runs without its sandbox, with one warning however often it starts.
  ASSERT_TRUE(fake.runs().size() == 1);
  EXPECT_TRUE(has(fake.runs()[0].args, "--no-sandbox"));
  // The window still counts as shown after the failure, and showing a shown window starts nothing,
  // so it is hidden first to force a second attempt.
  ASSERT_TRUE(s.main()->hide());
  ASSERT_TRUE(s.main()->show());
  ASSERT_TRUE(test::eventually([&] { return logs.named("window not opened").size() == 2; }));
  EXPECT_EQ(logs.named("viewer without sandbox").size(), 1u);
}

}  // namespace
}  // namespace tvl
