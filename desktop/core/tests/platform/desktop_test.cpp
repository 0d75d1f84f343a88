// Other programs' windows on a private X server: exact titles, rectangles, minimised, foreground.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/desktop.hpp"
#include "platform/factories.hpp"
#include "platform/window_frames.hpp"
#include "support/xvfb.hpp"

namespace tvl::platform {
namespace {

using namespace std::chrono_literals;

// A display that cannot be opened still yields a usable object: each query answers empty or false,
// so callers need no null check on the desktop itself.
TEST(Desktop, WithoutADisplayThereAreNoWindows) {
  auto desktop = make_desktop(":9999");
  EXPECT_FALSE(desktop->find_window("League of Legends (TM) Client"));
  EXPECT_FALSE(desktop->foreground());
  EXPECT_EQ(desktop->display(), "");
  EXPECT_TRUE(desktop->top_level_windows().empty());
  EXPECT_FALSE(desktop->cursor());
}

TEST(Desktop, FindsWindowsByExactTitleAndReadsTheirState) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  test::TestWindow game(xvfb.display(), {"--size", "800x600"});
  test::TestWindow other(xvfb.display(), {"--title", "League of Legends"});
  ASSERT_NE(game.id(), 0u);
  auto desktop = make_desktop(xvfb.display());

  EXPECT_EQ(desktop->find_window("League of Legends (TM) Client"), game.id());
  EXPECT_EQ(desktop->find_window("League of Legends"), other.id());
  // A leading part of the title is no match. That matters here because the other window's title is
  // itself the start of the game's.
  EXPECT_FALSE(desktop->find_window("League of Legends (TM)"));
  EXPECT_FALSE(desktop->find_window(""));
  EXPECT_EQ(desktop->rect(game.id()), (WindowRect{0, 0, 800, 600}));
  EXPECT_FALSE(desktop->minimised(game.id()));
  EXPECT_EQ(desktop->foreground(), other.id());  // the last one shown claimed the foreground

  game.minimise();
  // Window changes reach the X server and this connection at their own pace, so the state is
  // polled for up to five seconds instead of read once.
  EXPECT_TRUE(test::eventually([&] { return desktop->minimised(game.id()); }, 5s));
  game.restore();
  EXPECT_TRUE(test::eventually([&] { return !desktop->minimised(game.id()); }, 5s));
  game.close();
  EXPECT_TRUE(test::eventually([&] { return !desktop->rect(game.id()); }, 5s));
  // A closed window has no rectangle but still counts as minimised, so minimised() alone cannot
  // tell a hidden window from one that is gone.
  EXPECT_TRUE(desktop->minimised(game.id()));
}

// Index of `id` in the desktop's listing (bottom to top without a window manager), or -1.
long place_of(const Desktop& desktop, WindowId id) {
  // Each call takes a fresh listing, so a place found before a restack must not be reused after
  // it.
  auto list = desktop.top_level_windows();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return static_cast<long>(i);
  return -1;
}

TEST(Desktop, ListsWindowsWithTheirProcessAndMovesStacksAndOwnsThem) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  test::TestWindow client(xvfb.display(), {"--title", "League of Legends", "--size", "1280x720"});
  test::TestWindow other(xvfb.display(), {"--title", "other", "--size", "400x300"});
  ASSERT_NE(other.id(), 0u);
  auto desktop = make_desktop(xvfb.display());

  auto list = desktop->top_level_windows();
  auto found = std::find_if(list.begin(), list.end(), [&](const TopWindow& w) { return w.pid == client.pid(); });
  ASSERT_NE(found, list.end());
  EXPECT_EQ(*found, (TopWindow{client.id(), client.pid(), true}));
  EXPECT_EQ(screen_rect(*desktop, client.id()), (ScreenRect{0, 0, 1280, 720}));
  EXPECT_EQ(desktop->work_area(client.id()), (ScreenRect{0, 0, 1920, 1080})) << "no window manager: the screen";
  EXPECT_EQ(desktop->dpi(client.id()), kBaseDpi);

  // kNoSize makes the zero width and height count for nothing: the window moves to 320,40 and
  // stays 1280x720. The next call is the reverse, where kNoMove ignores the 0,0 and only the size
  // becomes 1000x600.
  EXPECT_TRUE(desktop->set_window_pos(client.id(), {}, {320, 40, 0, 0}, kNoSize | kNoZOrder));
  EXPECT_EQ(screen_rect(*desktop, client.id()), (ScreenRect{320, 40, 1280, 720}));
  EXPECT_TRUE(desktop->set_window_pos(client.id(), {}, {0, 0, 1000, 600}, kNoMove | kNoZOrder));
  EXPECT_EQ(screen_rect(*desktop, client.id()), (ScreenRect{320, 40, 1000, 600}));

  // Fixes the starting order, without which the move behind the client below would prove nothing.
  // It also fails if the other window is not listed, since -1 is never greater than a place.
  ASSERT_GT(place_of(*desktop, other.id()), place_of(*desktop, client.id())) << "the later window is in front";
  EXPECT_TRUE(desktop->set_window_pos(other.id(), {InsertAfter::Kind::Behind, client.id()}, {}, kNoSize | kNoMove));
  EXPECT_LT(place_of(*desktop, other.id()), place_of(*desktop, client.id()));
  // Starts from the place behind the client, so the rise above it that follows can only come from
  // this call.
  EXPECT_TRUE(desktop->set_window_pos(other.id(), {InsertAfter::Kind::Topmost, 0}, {}, kNoSize | kNoMove));
  EXPECT_TRUE(desktop->topmost(other.id()));
  EXPECT_GT(place_of(*desktop, other.id()), place_of(*desktop, client.id()));
  // Only the topmost mark is checked after this, not where the window ends up in the stack.
  EXPECT_TRUE(desktop->set_window_pos(other.id(), {InsertAfter::Kind::NoTopmost, 0}, {}, kNoSize | kNoMove));
  EXPECT_FALSE(desktop->topmost(other.id()));

  EXPECT_TRUE(desktop->set_owner(other.id(), client.id()));
  EXPECT_EQ(desktop->owner(other.id()), client.id());
  // An empty owner takes the link away again, and owner() then answers empty.
  EXPECT_TRUE(desktop->set_owner(other.id(), std::nullopt));
  EXPECT_FALSE(desktop->owner(other.id()));
  EXPECT_TRUE(desktop->set_click_through(other.id(), true));
  EXPECT_TRUE(desktop->set_click_through(other.id(), false));

  // Hiding is not minimising, yet minimised() reports it too, so it tells whether the window is
  // off the screen for either reason.
  EXPECT_TRUE(desktop->show_window(other.id(), ShowCommand::Hide));
  EXPECT_TRUE(test::eventually([&] { return desktop->minimised(other.id()); }, 5s));
  EXPECT_TRUE(desktop->show_window(other.id(), ShowCommand::ShowNoActivate));
  EXPECT_TRUE(test::eventually([&] { return !desktop->minimised(other.id()); }, 5s));

  // The point is half of the 1920x1080 screen: 1920 / 2 is 960 and 1080 / 2 is 540.
  EXPECT_EQ(desktop->cursor(), (ScreenPoint{960, 540})) << "the server starts with the pointer in the middle";
}

// True only for a grab that failed for this very reason. A successful grab, or one that failed
// otherwise, gives false, so a caller polling it keeps waiting.
bool grab_fails(WindowFrames& frames, GrabFailure failure) {
  auto g = frames.grab();
  return !g && g.error() == failure;
}

TEST(WindowFrames, ReadsACoveredWindowAndReportsMinimisedAndClosed) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  test::TestWindow game(xvfb.display(), {"--size", "320x240"});
  test::TestWindow cover(xvfb.display(), {"--title", "cover", "--size", "640x480", "--ground", "000000"});
  ASSERT_NE(cover.id(), 0u);
  auto frames = open_window_frames(xvfb.display(), game.id());
  ASSERT_TRUE(frames) << frames.error();
  // The black cover lies over the whole game window, whose green ground must still read.
  auto green_row = [&] {
    auto view = (*frames)->grab();
    // A failed grab or a wrong size counts as no green, which lets the polling below try again.
    if (!view || view->width != 320 || view->height != 240) return std::uint64_t{0};
    std::uint64_t sum = 0;
    // Adds up the second byte of each four-byte pixel along row 120, halfway down the 240 rows.
    // Rows are stride bytes apart, so pixel 10 has its green at 120 * stride + 41. The black cover
    // would add nothing, so a sum above zero comes from the game window.
    for (std::uint32_t x = 0; x < view->width; ++x) sum += view->pixels[120 * view->stride + x * 4 + 1];
    return sum;
  };
  EXPECT_TRUE(test::eventually([&] { return green_row() > 0; }, 5s));

  // Minimising has to come before closing, because the same reader must give a different failure
  // for each.
  game.minimise();
  EXPECT_TRUE(test::eventually([&] { return grab_fails(**frames, GrabFailure::NotShown); }, 5s));
  game.close();
  EXPECT_TRUE(test::eventually([&] { return grab_fails(**frames, GrabFailure::Closed); }, 5s));
}

// A shown window whose pixels the display refuses (without Composite, a window reaching past the
// screen's edge cannot be read) fails as a refused read, not as a window not shown, which a
// recording takes for no failure at all.
TEST(WindowFrames, AShownWindowWhosePixelsTheDisplayRefusesIsNoHiddenWindow) {
  test::Xvfb xvfb(24, false);
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  // The window starts at 1800 and is 320 wide, so it would end at 2120 and the last 200 columns
  // lie beyond the 1920-pixel screen.
  test::TestWindow game(xvfb.display(), {"--size", "320x240", "--at", "1800x0"});
  ASSERT_NE(game.id(), 0u);
  auto frames = open_window_frames(xvfb.display(), game.id());
  ASSERT_TRUE(frames) << frames.error();
  // Declared outside the polling lambda so that the last result seen, "read" or the failure's
  // text, is printed if the wait runs out.
  std::string failure;
  EXPECT_TRUE(test::eventually(
      [&] {
        auto g = (*frames)->grab();
        failure = g ? "read" : grab_failure_text(g.error());
        return failure == "window pixels refused by the display";
      },
      5s))
      << failure;
  // Hiding the same window must switch the failure to NotShown, which shows that the two are told
  // apart even on this display.
  game.minimise();
  EXPECT_TRUE(test::eventually([&] { return grab_fails(**frames, GrabFailure::NotShown); }, 5s));
}

TEST(WindowFrames, FollowsTheWindowThroughAResizeAndARemap) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  test::TestWindow game(xvfb.display(), {"--size", "320x240"});
  ASSERT_NE(game.id(), 0u);
  auto desktop = make_desktop(xvfb.display());
  auto frames = open_window_frames(xvfb.display(), game.id());
  ASSERT_TRUE(frames) << frames.error();
  // A read of the given size whose green ground shows: the pixels come from the window as it is.
  auto reads = [&](std::uint32_t width, std::uint32_t height) {
    auto view = (*frames)->grab();
    if (!view || view->width != width || view->height != height) return false;
    std::uint64_t sum = 0;
    // Row 120 and the first 320 columns lie inside both sizes used here, 320x240 and 400x300, so
    // one loop serves either. The stride is taken from each view because it can change with the
    // width.
    for (std::uint32_t x = 0; x < 320; ++x) sum += view->pixels[120 * view->stride + x * 4 + 1];
    return sum > 0;
  };
  EXPECT_TRUE(test::eventually([&] { return reads(320, 240); }, 5s));

  // The resize goes through the desktop while the reader stays open, so the same frames object has
  // to pick up the new size without being reopened.
  ASSERT_TRUE(desktop->set_window_pos(game.id(), {}, {0, 0, 400, 300}, kNoMove | kNoZOrder));
  EXPECT_TRUE(test::eventually([&] { return reads(400, 300); }, 5s));

  game.minimise();
  EXPECT_TRUE(test::eventually([&] { return grab_fails(**frames, GrabFailure::NotShown); }, 5s));
  game.restore();
  // After being shown again the window must read at 400x300, the size it had when minimised, still
  // through the first reader.
  EXPECT_TRUE(test::eventually([&] { return reads(400, 300); }, 5s));
}

}  // namespace
}  // namespace tvl::platform
