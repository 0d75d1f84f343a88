// Other programs' windows on a private X server: exact titles, rectangles, minimised, foreground.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/desktop.hpp"
#include "platform/window_frames.hpp"
#include "support/xvfb.hpp"

namespace tvl::platform {
namespace {

using namespace std::chrono_literals;

TEST(Desktop, WithoutADisplayThereAreNoWindows) {
  auto desktop = make_desktop(":9999");
  EXPECT_FALSE(desktop->find_window("League of Legends (TM) Client"));
  EXPECT_FALSE(desktop->foreground());
  EXPECT_EQ(desktop->display(), "");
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
  EXPECT_FALSE(desktop->find_window("League of Legends (TM)"));
  EXPECT_FALSE(desktop->find_window(""));
  EXPECT_EQ(desktop->rect(game.id()), (WindowRect{0, 0, 800, 600}));
  EXPECT_FALSE(desktop->minimised(game.id()));
  EXPECT_EQ(desktop->foreground(), other.id());  // the last one shown claimed the foreground

  game.minimise();
  EXPECT_TRUE(test::eventually([&] { return desktop->minimised(game.id()); }, 5s));
  game.restore();
  EXPECT_TRUE(test::eventually([&] { return !desktop->minimised(game.id()); }, 5s));
  game.close();
  EXPECT_TRUE(test::eventually([&] { return !desktop->rect(game.id()); }, 5s));
  EXPECT_TRUE(desktop->minimised(game.id()));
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
    if (!view || view->width != 320 || view->height != 240) return std::uint64_t{0};
    std::uint64_t sum = 0;
    for (std::uint32_t x = 0; x < view->width; ++x) sum += view->pixels[120 * view->stride + x * 4 + 1];
    return sum;
  };
  EXPECT_TRUE(test::eventually([&] { return green_row() > 0; }, 5s));

  game.minimise();
  EXPECT_TRUE(test::eventually(
      [&] {
        auto g = (*frames)->grab();
        return !g && g.error() == GrabFailure::NotShown;
      },
      5s));
  game.close();
  EXPECT_TRUE(test::eventually(
      [&] {
        auto g = (*frames)->grab();
        return !g && g.error() == GrabFailure::Closed;
      },
      5s));
}

}  // namespace
}  // namespace tvl::platform
