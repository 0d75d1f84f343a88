#include "runtime/periodic.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "runtime/notify.hpp"
#include "support/loop.hpp"

namespace tvl::runtime {
namespace {

using namespace std::chrono_literals;

// One pass as the loop saw it: the virtual second it ran at and whether a wake started it.
using Pass = std::pair<std::int64_t, bool>;

// The first wait, the period, a wake, a failed pass, a pass's own wait, and a cancellation that
// comes inside a pass, in one run on virtual time.
TEST(RunPeriodic, WaitsRunsEachPassLogsAFailureAndEndsOnCancellation) {
  log::Capture capture;
  test::Loop loop;
  Notify wake;
  std::vector<Pass> passes;
  const auto start = loop.clock.steady();
  auto pass = [&](bool woken) -> Task<Next> {
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(loop.clock.steady() - start);
    passes.emplace_back(at.count(), woken);
    if (passes.size() == 2) throw std::runtime_error("disk full");
    if (passes.size() == 3) co_return Next(5s);
    if (passes.size() == 4) co_await loop.clock.sleep_for(1min);  // the cancellation comes here
    co_return Next();
  };
  Periodic how{.target = "tvl_desktop::test", .failed = "pass failed", .period = 10s, .first = 1s, .wake = &wake};
  auto handle = spawn(loop.executor(), "periodic", run_periodic(loop.clock, std::move(how), std::move(pass)));

  loop.advance(3s);   // the first pass after the first wait
  wake.notify();      // the second at once, told it was woken; it fails
  loop.advance(16s);  // the third a period after the failure; it asks for 5 s; the fourth begins
  EXPECT_EQ(passes, (std::vector<Pass>{{1, false}, {3, true}, {13, false}, {18, false}}));

  handle.cancel();
  loop.advance(1h);
  EXPECT_EQ(passes.size(), 4u) << "a cancelled pass ends the task";
  const auto failed = capture.named("pass failed");
  ASSERT_EQ(failed.size(), 1u) << "a cancellation is not a failed pass";
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].target, "tvl_desktop::test");
  EXPECT_EQ(failed[0].field("error"), "disk full");
  EXPECT_TRUE(capture.named("panic").empty()) << capture.text();
}

// A task cancelled while it waits for its period or a wake ends quietly: no panic, no pass after.
TEST(RunPeriodic, ACancellationInTheWaitForAWakeEndsTheTaskQuietly) {
  log::Capture capture;
  test::Loop loop;
  Notify wake;
  int passes = 0;
  auto pass = [&]() -> Task<void> {
    ++passes;
    co_return;
  };
  Periodic how{.target = "tvl_desktop::test", .failed = "pass failed", .period = 10s, .wake = &wake};
  auto handle = spawn(loop.executor(), "periodic", run_periodic(loop.clock, std::move(how), std::move(pass)));
  loop.advance(15s);
  handle.cancel();
  loop.advance(1h);
  wake.notify();
  loop.advance(1h);
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(capture.named("panic").empty()) << capture.text();
  EXPECT_TRUE(capture.named("pass failed").empty()) << capture.text();
}

TEST(RunPeriodic, APassThatIsDoneEndsTheTask) {
  test::Loop loop;
  int passes = 0;
  const auto start = loop.clock.steady();
  auto pass = [&]() -> Task<Next> { co_return ++passes == 3 ? Next::done() : Next(); };
  Periodic how{.target = "tvl_desktop::test", .failed = "pass failed", .period = 1min, .first = Duration::zero()};
  loop.run(run_periodic(loop.clock, std::move(how), std::move(pass)));
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(loop.clock.steady() - start, 2min);  // the first pass at once, then a period each
}

// Passes that follow another task's beat: one per notification, notifications during a pass
// counted as one more, a failed pass logged and the next notification served, a cancellation
// ending it quietly.
TEST(RunOnNotify, OnePassPerNotificationAFailureLoggedAndACancellationEnds) {
  log::Capture capture;
  test::Loop loop;
  Notify due;
  int passes = 0;
  auto pass = [&]() -> Task<void> {
    if (++passes == 2) throw std::runtime_error("site gone");
    co_await loop.clock.sleep_for(10s);
  };
  Periodic how{.target = "tvl_desktop::test", .failed = "pass failed"};
  auto handle = spawn(loop.executor(), "follower", run_on_notify(due, std::move(how), std::move(pass)));
  loop.advance(1h);
  EXPECT_EQ(passes, 0) << "no pass before a notification";
  due.notify();
  loop.advance(1s);
  due.notify();  // while the first pass runs: one more pass after it
  due.notify();
  loop.advance(20s);
  EXPECT_EQ(passes, 2);
  due.notify();
  loop.advance(1s);
  EXPECT_EQ(passes, 3) << "the failed pass did not end the task";
  handle.cancel();
  loop.advance(1h);
  due.notify();
  loop.advance(1h);
  EXPECT_EQ(passes, 3);
  const auto failed = capture.named("pass failed");
  ASSERT_EQ(failed.size(), 1u) << capture.text();
  EXPECT_EQ(failed[0].field("error"), "site gone");
  EXPECT_TRUE(capture.named("panic").empty()) << capture.text();
}

}  // namespace
}  // namespace tvl::runtime
