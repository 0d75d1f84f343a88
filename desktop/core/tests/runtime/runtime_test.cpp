/*
 * Runs the coroutine primitives of the runtime through their waits, cancellations and failures.
 * Most tests spawn a coroutine on a test::Loop, let it reach its wait with settle(), act on the
 * primitive from the test body, then drive the loop again and check what the coroutine recorded in
 * the test's locals. Waits there use the loop's manual clock, so an hour costs no real hour. The
 * tests of the runtime's threads and of the blocking pool wait on real threads instead, through
 * promises, flags or joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <stdexcept>
#include <thread>
#include <variant>

#include "log/log.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/thread_name.hpp"
#include "runtime/timeout.hpp"
#include "runtime/watch.hpp"
#include "support/loop.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;
using runtime::Task;

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  test::Loop loop;
  runtime::AsyncMutex mutex;
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());

  // The coroutine lambdas take what they use as parameters, not captures: captures live in the
  // closure, a temporary that is gone before the coroutine resumes, while parameters are kept in
  // its frame.
  for (int i = 0; i < 5; ++i)
    loop.spawn([](runtime::AsyncMutex& m, std::vector<int>& out, runtime::Clock& clock, int n) -> Task<void> {
      auto guard = co_await m.lock();
      out.push_back(n);
      co_await clock.sleep_for(1s);  // held across a wait: the others queue behind it
    }(mutex, order, loop.clock, i));
  // All five must be queued before the unlock, or the order would not be put to the test.
  loop.settle();
  EXPECT_TRUE(order.empty());
  first->unlock();
  // Five holders of 1 s each need 5 s in turn.
  loop.advance(10s);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, TryLockRefusesWhileSomeoneWaits) {
  test::Loop loop;
  runtime::AsyncMutex mutex;
  auto held = mutex.try_lock();
  bool got = false;
  loop.spawn([](runtime::AsyncMutex& m, bool& flag) -> Task<void> {
    auto g = co_await m.lock();
    flag = true;
  }(mutex, got));
  loop.settle();
  held->unlock();  // handed straight to the waiter
  // The waiter has not run since the unlock, yet the lock is already its own, so a newcomer cannot
  // slip in ahead.
  EXPECT_FALSE(mutex.try_lock().has_value());
  loop.settle();
  EXPECT_TRUE(got);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, ACancelledWaiterDoesNotKeepTheLock) {
  test::Loop loop;
  runtime::AsyncMutex mutex;
  auto held = mutex.try_lock();
  bool timed_out = false;
  loop.spawn([](runtime::AsyncMutex& m, runtime::Clock& clock, bool& flag) -> Task<void> {
    // The result is false when the 5 s deadline ends the wait, and the flag turns that into true.
    flag = !co_await runtime::with_timeout(clock, 5s, [](runtime::AsyncMutex& mm) -> Task<void> {
      auto g = co_await mm.lock();
    }(m));
  }(mutex, loop.clock, timed_out));
  loop.advance(6s);
  EXPECT_TRUE(timed_out);
  held->unlock();
  // Were the abandoned waiter still in the queue, the unlock would hand it the lock and this would
  // fail.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(Watch, WakesSubscribersOnlyOnADifferentValue) {
  test::Loop loop;
  runtime::Watch<int> watch(1);
  auto sub = watch.subscribe();
  std::vector<int> seen;
  loop.spawn([](runtime::Watch<int>::Subscriber& s, std::vector<int>& out) -> Task<void> {
    for (;;) out.push_back(co_await s.changed());
  }(sub, seen));
  // Parks the subscriber in changed() before anything is published.
  loop.settle();
  EXPECT_FALSE(watch.publish(1));  // same value: nobody wakes
  loop.settle();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(watch.publish(2));
  loop.settle();
  // Equal to the current value, so it adds no second 2 to the list; only the 3 after it is news.
  watch.publish(2);
  watch.publish(3);
  loop.settle();
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(watch.get(), 3);
}

TEST(Watch, ASubscriberThatWasBusySeesOnlyTheLatestValue) {
  test::Loop loop;
  runtime::Watch<std::string> watch("idle");
  auto sub = watch.subscribe();
  // Both values come before the first wait, so changed() finds news at once, and "b" has replaced
  // "a" by then.
  watch.publish("a");
  watch.publish("b");
  EXPECT_EQ(loop.run(sub.changed()), "b");
}

TEST(Watch, AnAnnouncementWakesWithTheSameValueAndTheSendersEndIsSeen) {
  test::Loop loop;
  // Held in an optional so that reset() can destroy the Watch while its subscriber lives on.
  std::optional<runtime::Watch<int>> watch(std::in_place, 7);
  auto sub = watch->subscribe();
  std::vector<bool> woke;
  loop.spawn([](runtime::Watch<int>::Subscriber& s, std::vector<bool>& out) -> Task<void> {
    for (;;) {
      // True means news, even with an unchanged value; false means the Watch is gone, and the loop
      // must end.
      bool fresh = co_await s.next();
      out.push_back(fresh);
      if (!fresh) co_return;
      s.get();
    }
  }(sub, woke));
  loop.settle();
  // The value present at subscription is not news.
  EXPECT_TRUE(woke.empty());
  watch->announce();
  loop.settle();
  EXPECT_EQ(woke, (std::vector<bool>{true}));
  EXPECT_EQ(sub.get(), 7);
  watch.reset();
  loop.settle();
  EXPECT_EQ(woke, (std::vector<bool>{true, false}));
}

TEST(Watch, ASubscriberWhoseWaitWasAbandonedIsWokenByTheNextValue) {
  test::Loop loop;
  runtime::Watch<int> watch(0);
  auto sub = watch.subscribe();
  // Nothing is published, so the deadline cancels this wait after 1 s. What it leaves behind must
  // not swallow the wake meant for the next wait.
  EXPECT_FALSE(loop.run(runtime::with_timeout(loop.clock, std::chrono::seconds(1), sub.next())).has_value());
  bool woke = false;
  loop.spawn([](runtime::Watch<int>::Subscriber& s, bool& out) -> Task<void> { out = co_await s.next(); }(sub, woke));
  loop.settle();
  watch.publish(1);
  loop.settle();
  EXPECT_TRUE(woke);
}

TEST(Notify, SeveralNotificationsBeforeAWaitCountAsOne) {
  test::Loop loop;
  runtime::Notify wake;
  int woken = 0;
  wake.notify();
  wake.notify();
  wake.notify();
  loop.spawn([](runtime::Notify& n, int& count) -> Task<void> {
    for (;;) {
      co_await n.wait();
      ++count;
    }
  }(wake, woken));
  loop.settle();
  EXPECT_EQ(woken, 1);
  wake.notify();
  loop.settle();
  EXPECT_EQ(woken, 2);
  // The wait consumed the fourth notification, so none is left to take.
  EXPECT_FALSE(wake.try_take());
}

TEST(Spawn, AnEscapingExceptionIsLoggedAsPanicAndTheProcessGoesOn) {
  log::Capture capture;
  runtime::Runtime rt(2);
  std::promise<void> after;
  runtime::spawn(rt.executor(), "boom", []() -> Task<void> {
    throw std::runtime_error("something broke");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen in the
    // call itself, in the test body, before spawn had a task.
    co_return;
  }());
  runtime::spawn(rt.executor(), "after", [](std::promise<void>& p) -> Task<void> {
    p.set_value();
    co_return;
  }(after));
  ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  // With two threads, "after" may finish before the panic is logged, so look again for up to 1000
  // short sleeps.
  for (int i = 0; i < 1000 && capture.named("panic").empty(); ++i) std::this_thread::sleep_for(1ms);
  auto panics = capture.named("panic");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].level, log::Level::Error);
  EXPECT_EQ(panics[0].target, "tvl_desktop::app");
  EXPECT_NE(panics[0].field("panic")->find("something broke"), std::string::npos);
}

TEST(Spawn, ACancelledTaskEndsWithoutAPanic) {
  log::Capture capture;
  test::Loop loop;
  std::atomic<bool> ended{false};
  auto handle = runtime::spawn(loop.executor(), "sleeper", [](runtime::Clock& clock, std::atomic<bool>& flag) -> Task<void> {
    // Its destructor runs when the coroutine's frame unwinds, which shows that the cancelled task
    // really ended.
    struct Mark {
      std::atomic<bool>& flag;
      ~Mark() { flag = true; }
    } mark{flag};
    co_await clock.sleep_for(24h);
  }(loop.clock, ended));
  loop.settle();
  handle.cancel();
  loop.settle();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(capture.named("panic").empty());
}

TEST(Blocking, RunsOnThePoolAndResumesWithTheResult) {
  test::Loop loop;
  auto caller = std::this_thread::get_id();
  auto [value, worker] = loop.run([]() -> Task<std::pair<int, std::thread::id>> {
    co_return co_await runtime::blocking([] { return std::pair{42, std::this_thread::get_id()}; });
  }());
  EXPECT_EQ(value, 42);
  EXPECT_NE(worker, caller);
  // An exception thrown on the pool comes out of the caller's co_await.
  EXPECT_THROW(loop.run(runtime::blocking([]() -> int { throw std::runtime_error("disk"); })), std::runtime_error);
}

// A caller cancelled while its work runs: the work finishes on the pool, the caller ends by
// cancellation, and nothing escapes onto the pool's thread.
TEST(Blocking, ACancelledCallerLetsTheWorkFinish) {
  log::Capture capture;
  // Many rounds, since the timing between the pool's thread and the loop differs from one to the
  // next.
  for (int round = 0; round < 200; ++round) {
    test::Loop loop;
    std::atomic<bool> started{false}, release{false}, resumed{false};
    auto handle = runtime::spawn(
        loop.executor(), "blocking caller",
        [](std::atomic<bool>& on, std::atomic<bool>& go, std::atomic<bool>& after) -> Task<void> {
          auto work = runtime::blocking([&on, &go] {
            on = true;
            while (!go) std::this_thread::yield();
            return 1;
          });
          (void)co_await std::move(work);
          // One more suspension point after the work: a cancellation still pending when the result
          // arrives ends the coroutine here, before the flag is set.
          co_await runtime::asio::post(runtime::asio::use_awaitable);
          after = true;
        }(started, release, resumed));
    while (!started) {
      // A poll that runs out of work leaves the context stopped, and it would run nothing more
      // without a restart.
      loop.ctx.restart();
      loop.ctx.poll();
      std::this_thread::yield();
    }
    handle.cancel();
    // Delivers the cancellation while the work still spins, as release is not yet set.
    loop.ctx.restart();
    loop.ctx.poll();
    release = true;
    loop.settle();
    EXPECT_FALSE(resumed) << "the caller ends by cancellation";
  }
  EXPECT_TRUE(capture.named("panic").empty());
}

TEST(ManualClock, DrivesALoopThroughAnHourOfVirtualTime) {
  test::Loop loop;
  int ticks = 0;
  auto start = loop.clock.unix_seconds();
  loop.spawn([](runtime::Clock& clock, int& count) -> Task<void> {
    for (;;) {
      co_await clock.sleep_for(3s);
      ++count;
    }
  }(loop.clock, ticks));
  loop.advance(1h);
  // 3600 s / 3 s = 1200, the tick at the full hour included. Each sleep starts only after the last
  // one ended, so one jump of the clock would not do.
  EXPECT_EQ(ticks, 1200);
  EXPECT_EQ(loop.clock.unix_seconds() - start, 3600);
}

TEST(ManualClock, UnixSecondsBefore1970CountAsZero) {
  // Five hours before the epoch would be -18000 s; it is clamped to zero.
  runtime::ManualClock clock(runtime::SystemTime{} - std::chrono::hours(5));
  EXPECT_EQ(clock.unix_seconds(), 0);
  EXPECT_EQ(clock.unix_millis(), 0);
  clock.set_wall(runtime::SystemTime{} + 90s);
  EXPECT_EQ(clock.unix_seconds(), 90);
}

TEST(Timeout, EndsTheWaitAtItsDeadline) {
  test::Loop loop;
  runtime::Notify never;
  auto r = loop.run([](runtime::Clock& clock, runtime::Notify& n) -> Task<std::optional<int>> {
    co_return co_await runtime::with_timeout(clock, 30s, [](runtime::Notify& nn) -> Task<int> {
      co_await nn.wait();
      co_return 1;
    }(n));
  }(loop.clock, never));
  // Nobody notifies, and run() itself moves the clock to the 30 s deadline, so the optional comes
  // back empty.
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace tvl

namespace tvl {
namespace {

TEST(Timeout, AVariantResultIsNotMistakenForTheDeadline) {
  test::Loop loop;
  using V = std::variant<int, std::string>;
  auto r = loop.run([](runtime::Clock& clock) -> runtime::Task<std::optional<V>> {
    // The result is itself a variant, here at index 1, and must arrive whole, not be read as the
    // timeout's outcome.
    auto v = co_await runtime::with_timeout(clock, std::chrono::seconds(5), []() -> runtime::Task<V> {
      co_return std::string("second alternative");
    }());
    co_return v;
  }(loop.clock));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::get<std::string>(*r), "second alternative");
}

// Threads a library starts inside the scope (an encoder's workers) carry its name.
TEST(ThreadNameScope, AThreadStartedInsideTakesTheNameAndTheStarterGetsItsOwnBack) {
  std::string inside, after;
  // An outer thread does the renaming, so the test runner's own thread keeps its name.
  std::thread([&] {
    runtime::name_this_thread("tvl-starter");
    {
      runtime::ThreadNameScope named("tvl-encoder");
      // Joined inside the scope, so the name is read while the scope holds and is written before
      // the check.
      std::thread([&] { inside = runtime::this_thread_name(); }).join();
    }
    after = runtime::this_thread_name();
  }).join();
  EXPECT_EQ(inside, "tvl-encoder");
  EXPECT_EQ(after, "tvl-starter");
}

}  // namespace
}  // namespace tvl
