// The key layer on a private X server, keys and buttons pressed through XTEST: read by asking
// the server, and followed from its raw events while a watch runs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "platform/factories.hpp"
#include "platform/input.hpp"
#include "support/process.hpp"
#include "support/x_input.hpp"
#include "support/xvfb.hpp"

namespace tvl::platform {
namespace {

constexpr std::array<std::uint16_t, 4> kWatchedKeys = {'Q', 'W', 'F', kVkRightButton};
using KeysDown = std::array<bool, kWatchedKeys.size()>;

KeysDown held(Input& input) {
  KeysDown down{};
  input.keys_down(kWatchedKeys, down);
  return down;
}

TEST(X11Input, KeysAndTheRightButtonAskedOrFollowedWhileWatched) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  auto input = make_input(xvfb.display());
  test::FakeKeyboard member(xvfb.display());
  ASSERT_TRUE(input && member.ready());

  // No watch: each read asks the server, and there is nothing to wait for.
  EXPECT_FALSE(input->wait_key_change(std::chrono::seconds(1)));
  member.key('Q', true);
  member.button(3, true);
  EXPECT_EQ(held(*input), (KeysDown{true, false, false, true}));
  member.key('Q', false);
  member.button(3, false);
  EXPECT_EQ(held(*input), (KeysDown{}));

  // A key held when the watch starts counts as held; then changes come as events.
  member.key('W', true);
  input->start_key_watch();
  EXPECT_EQ(held(*input), (KeysDown{false, true, false, false}));
  member.key('Q', true);
  // Woken by the change, long before the limit.
  const auto waited_from = std::chrono::steady_clock::now();
  EXPECT_TRUE(input->wait_key_change(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - waited_from, std::chrono::seconds(10));
  EXPECT_TRUE(test::eventually([&] { return held(*input)[0]; }));
  member.button(3, true);
  EXPECT_TRUE(test::eventually([&] { return held(*input) == KeysDown{true, true, false, true}; }));
  member.key('Q', false);
  member.key('W', false);
  member.button(3, false);
  EXPECT_TRUE(test::eventually([&] { return held(*input) == KeysDown{}; }));

  // Each watch starts from the keys as they are: a press the first one never read, released
  // between the two, is not held in the second.
  member.key('F', true);
  input->stop_key_watch();
  EXPECT_TRUE(held(*input)[2]);
  member.key('F', false);
  input->start_key_watch();
  member.key('Q', true);  // the marker: its event comes after anything left of the first watch
  EXPECT_TRUE(test::eventually([&] { return held(*input)[0]; }));
  EXPECT_EQ(held(*input), (KeysDown{true, false, false, false}));
  member.key('Q', false);
  input->stop_key_watch();

  // After the watch the server is asked again.
  member.key('F', true);
  EXPECT_EQ(held(*input), (KeysDown{false, false, true, false}));
  member.key('F', false);
}

}  // namespace
}  // namespace tvl::platform
