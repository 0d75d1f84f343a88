#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "drills/commands.hpp"
#include "drills/keys.hpp"
#include "drills/screen.hpp"
#include "platform/factories.hpp"
#include "support/fake_input.hpp"
#include "support/process.hpp"
#include "support/x_input.hpp"
#include "support/xvfb.hpp"

namespace tvl::drills {
namespace {

TEST(KeyBindings, InputIniLines) {
  auto b = read_key_bindings(
      "[GameEvents]\r\nevtCastSpell1= [q] , [1]\nevtCastSpell2=[Shift][w]\nevtCastSpell3=[F3]\n"
      "evtCastAvatarSpell1=[7]\nevtCastAvatarSpell2=[x]\nevtCastAvatarSpell2=[g]\nevtCastSpell4\nevtLevelSpell1=[z]\n");
  EXPECT_EQ(b[0], (KeyBinding{Slot::Q, 0x51}));
  EXPECT_EQ(b[1], (KeyBinding{Slot::W, 'W'}));
  EXPECT_EQ(b[2], (KeyBinding{Slot::E, 'E'}));
  EXPECT_EQ(b[3], (KeyBinding{Slot::R, 'R'}));
  EXPECT_EQ(b[4], (KeyBinding{Slot::D, 0x37}));
  EXPECT_EQ(b[5], (KeyBinding{Slot::F, 'G'}));
  EXPECT_EQ(b[6], (KeyBinding{Slot::AA, 2}));
  EXPECT_EQ(read_key_bindings(""), default_key_bindings());
}

TEST(HudGeometry, ScalesWithTheScreenHeight) {
  EXPECT_EQ(hud_geometry({2560, 1440}), (HudGeometry{{1094, 1161, 1220, 1278}, 1342, 16}));
  auto g = hud_geometry({1920, 1080});
  EXPECT_EQ(g.h, 12);
  EXPECT_EQ(g.y, 1007);
  EXPECT_EQ(hud_geometry({640, 300}).h, 4);
}

TEST(CastDetector, OneCastPerJumpThenRearmsBelowHalfTheJump) {
  CastDetector d;
  auto q = [](float v) { return std::array<float, 4>{v, 5, 5, 5}; };
  EXPECT_TRUE(d.detect_casts(q(10)).empty());
  EXPECT_EQ(d.detect_casts(q(40)), std::vector<Slot>{Slot::Q});
  EXPECT_TRUE(d.detect_casts(q(30)).empty());
  EXPECT_TRUE(d.detect_casts(q(20)).empty());  // re-armed
  EXPECT_EQ(d.detect_casts(q(40)), std::vector<Slot>{Slot::Q});
}

// A timing whose sleeps take no real time, each moving the monotonic clock on by `step`, and set
// the stop flag after `polls` rounds.
struct StepTiming {
  std::atomic<bool> stop{false};
  int polls = 0;
  std::chrono::milliseconds step{5};
  std::function<void()> between = [] {};
  ThreadTiming timing(int rounds) {
    return {[] { return std::uint64_t{1'700'000'000'000}; },
            [this] { return std::chrono::steady_clock::time_point{} + step * polls; },
            [this, rounds](std::chrono::milliseconds) {
              between();
              if (++polls >= rounds) stop = true;
            }};
  }
};

// Polls a focus check apart, so each one sees the foreground as it is.
TEST(KeyPoller, OnePressPerDownOnlyWithTheGameInFront) {
  test::FakeInput input;
  auto [tx, rx] = SlotChannel::make();
  StepTiming t;
  t.step = kFocusCheckPeriod;
  // Held across two polls, released, pressed again; then the game loses the foreground.
  std::vector<std::function<void()>> script = {
      [&] { input.press('Q'); }, [] {}, [&] { input.release('Q'); }, [&] { input.press('Q'); },
      [&] { input.set_foreground("Other"); input.release('Q'); }, [&] { input.press('Q'); }, [] {}};
  t.between = [&] {
    if (t.polls < static_cast<int>(script.size())) script[static_cast<std::size_t>(t.polls)]();
  };
  key_poll_loop(default_key_bindings(), input, tx, t.stop, t.timing(static_cast<int>(script.size())));
  auto events = rx->drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (SlotEvent{EventSource::Key, Slot::Q, 1'700'000'000'100}));
  EXPECT_EQ(events[1].unix_ms, 1'700'000'000'400u);
}

// Each 5 ms poll reads all the keys at once, and the foreground window once in 100 ms: a second
// of polling is 200 key reads and 10 focus looks. A change of foreground counts from the next look.
TEST(KeyPoller, ReadsTheKeysOncePerPollAndTheFocusOnceInATenthOfASecond) {
  test::FakeInput input;
  auto [tx, rx] = SlotChannel::make();
  StepTiming t;
  t.between = [&] {
    if (t.polls == 39) {  // before the poll at 200 ms, a focus look
      input.set_foreground("Other");
      input.press('Q');
    }
    if (t.polls == 50) input.set_foreground("RiotWindowClass");  // seen at 300 ms
  };
  key_poll_loop(default_key_bindings(), input, tx, t.stop, t.timing(200));
  EXPECT_EQ(input.key_reads, 200u - 20u);  // none while another window is in front
  EXPECT_EQ(input.focus_reads, 10u);
  EXPECT_EQ(rx->drain(), (std::vector<SlotEvent>{{EventSource::Key, Slot::Q, 1'700'000'000'300}}));
}

// The poller follows key changes for its run and no longer: every key read falls inside its watch.
TEST(KeyPoller, WatchesKeyChangesForItsRunOnly) {
  test::FakeInput input;
  auto [tx, rx] = SlotChannel::make();
  StepTiming t;
  key_poll_loop(default_key_bindings(), input, tx, t.stop, t.timing(3));
  EXPECT_EQ(input.key_reads, 3u);
  EXPECT_EQ(input.unwatched_key_reads, 0u);
  EXPECT_EQ(input.watch_starts, 1u);
  EXPECT_EQ(input.watches, 0);
}

// A layer that follows key changes: the poller waits until a change or the next focus look
// instead of polling, and stamps a press when it comes in.
TEST(KeyPoller, WaitsForKeyChangesWhereTheLayerFollowsThem) {
  using std::chrono::milliseconds;
  test::FakeInput input;
  input.follows_changes = true;
  milliseconds now{0};
  std::atomic<bool> stop{false};
  // Q goes down at 130 ms and up at 290 ms; the run ends at 1 s.
  std::vector<std::pair<milliseconds, std::function<void()>>> script = {
      {milliseconds(130), [&] { input.press('Q'); }}, {milliseconds(290), [&] { input.release('Q'); }}};
  std::vector<milliseconds> limits;
  input.on_wait = [&](milliseconds limit) {
    limits.push_back(limit);
    if (!script.empty() && script.front().first < now + limit) {
      now = script.front().first;
      script.front().second();
      script.erase(script.begin());
    } else {
      now += limit;
    }
    if (now >= milliseconds(1000)) stop = true;
  };
  ThreadTiming timing{[] { return std::uint64_t{1'700'000'000'000}; },
                      [&] { return std::chrono::steady_clock::time_point{} + now; },
                      [&](milliseconds) {
                        ADD_FAILURE() << "polled although the layer follows key changes";
                        stop = true;
                      }};
  auto [tx, rx] = SlotChannel::make();
  key_poll_loop(default_key_bindings(), input, tx, stop, timing);
  EXPECT_EQ(rx->drain(), (std::vector<SlotEvent>{{EventSource::Key, Slot::Q, 1'700'000'000'130}}));
  EXPECT_EQ(input.focus_reads, 10u);  // at 0, 100, ... 900 ms
  EXPECT_EQ(input.key_reads, 12u);    // those and the two changes
  ASSERT_EQ(limits.size(), 12u);
  EXPECT_EQ(limits[1], milliseconds(100));  // from the look at 100 ms to the next
  EXPECT_EQ(limits[2], milliseconds(70));   // after the press at 130 ms
}

// On a private X server with the game's window in front: a press of Q and of the right button,
// made as from the keyboard and mouse, reach the channel.
TEST(KeyPoller, SeesPressesOnTheFocusedGameWindowOfARealDisplay) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  test::FocusedWindow game(xvfb.display(), std::string(kGameWindowClass));
  test::FakeKeyboard member(xvfb.display());
  auto input = platform::make_input(xvfb.display());
  ASSERT_TRUE(game.ready() && member.ready() && input);
  auto [tx, rx] = SlotChannel::make();
  std::atomic<bool> stop{false};
  std::thread poller([&, tx = tx] { key_poll_loop(default_key_bindings(), *input, tx, stop, ThreadTiming::real()); });
  std::vector<SlotEvent> got;
  auto seen = [&](Slot slot) {
    return test::eventually([&] {
      for (const auto& e : rx->drain()) got.push_back(e);
      return std::ranges::any_of(got, [&](const SlotEvent& e) { return e.slot == slot; });
    });
  };
  member.key('Q', true);
  EXPECT_TRUE(seen(Slot::Q));
  member.key('Q', false);
  member.button(3, true);
  EXPECT_TRUE(seen(Slot::AA));
  member.button(3, false);
  stop = true;
  poller.join();
  EXPECT_EQ(got.size(), 2u);
}

std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The display gone under a running key poller (its X server ended): the poller says the keys are
// lost and sleeps, well under a hundredth of a core, instead of waking at once on the dead
// connection; the flag still stops it.
TEST(KeyPoller, ALostDisplayIsReportedAndThePollerSleeps) {
  std::optional<test::Xvfb> xvfb(std::in_place);
  if (xvfb->display().empty()) GTEST_SKIP() << "no Xvfb";
  auto input = platform::make_input(xvfb->display());
  ASSERT_TRUE(input);
  auto [tx, rx] = SlotChannel::make();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sleeps{0};
  std::atomic<clockid_t> cpu_clock{};
  std::atomic<bool> running{false};
  auto timing = ThreadTiming::real();
  timing.sleep = [&sleeps](std::chrono::milliseconds d) {
    ++sleeps;
    std::this_thread::sleep_for(d);
  };
  std::thread poller([&, tx = tx] {
    clockid_t c{};
    ::pthread_getcpuclockid(::pthread_self(), &c);
    cpu_clock = c;
    running = true;
    key_poll_loop(default_key_bindings(), *input, tx, stop, timing);
  });
  ASSERT_TRUE(test::eventually([&] { return running.load(); }));
  xvfb.reset();
  EXPECT_TRUE(test::eventually([&] { return rx->input_lost(); }));
  // Measured from its first sleep on, over ten more.
  EXPECT_TRUE(test::eventually([&] { return sleeps.load() > 0; }));
  const auto cpu_from = cpu_time(cpu_clock);
  const auto from = std::chrono::steady_clock::now();
  const auto sleeps_from = sleeps.load();
  EXPECT_TRUE(test::eventually([&] { return sleeps.load() >= sleeps_from + 10; }));
  const auto cpu = cpu_time(cpu_clock) - cpu_from;
  const auto spent = std::chrono::steady_clock::now() - from;
  EXPECT_LT(cpu * 100, spent) << std::chrono::duration<double>(cpu).count() << " s of processor time in "
                              << std::chrono::duration<double>(spent).count() << " s";
  stop = true;
  poller.join();
}

TEST(ScreenWatcher, PaintingTheQBoxCastsOnceAndTheFlagStopsIt) {
  test::FakeInput input;
  test::FakeScreen screen;
  int value = 10;
  screen.pixel = [&](std::int32_t x, std::int32_t) {
    std::uint8_t b = x >= 1094 - 16 && x < 1094 + 16 ? static_cast<std::uint8_t>(value) : 0;
    return std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>{b, 0, 0};
  };
  auto [tx, rx] = SlotChannel::make();
  StepTiming t;
  t.between = [&] { value = 40; };
  screen_watch_loop(input, screen, tx, t.stop, t.timing(4));
  auto events = rx->drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, EventSource::Screen);
  EXPECT_EQ(events[0].slot, Slot::Q);
  auto calls = screen.calls.load();
  t.stop = true;
  screen_watch_loop(input, screen, tx, t.stop, t.timing(1));
  EXPECT_EQ(screen.calls.load(), calls);  // a set flag: no layer call at all
}

TEST(SlotChannel, DropsSendsOnceTheReceiverIsGone) {
  auto [tx, rx] = SlotChannel::make();
  tx.send({EventSource::Key, Slot::W, 1});
  EXPECT_EQ(rx->drain().size(), 1u);
  rx.reset();
  tx.send({EventSource::Key, Slot::W, 2});  // no receiver: ignored, no growth
  SUCCEED();
}

TEST(ClientSessionId, TenThousandVersionFourIds) {
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 10'000; ++i) {
    auto id = new_client_session_id();
    ASSERT_TRUE(std::regex_match(id, v4)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 10'000u);
}

}  // namespace
}  // namespace tvl::drills
