/*
 * Gives time in two forms, real and manual, behind one interface whose unit conversions are
 * shared. Real sleeps wait on a steady timer of the calling coroutine's executor. Manual sleeps
 * queue a waiter with its deadline, and `advance` moves both clocks and wakes the sleepers that
 * are due. Deadlines compare with monotonic time alone, so `set_wall` wakes nobody.
 */
#include "runtime/clock.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/waiter.hpp"

namespace tvl::runtime {

Task<void> Clock::sleep_for(Duration d) { return sleep_until(steady() + d); }

std::int64_t unix_seconds(SystemTime t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

WallLabels WallLabels::now(const Clock& clock) { return {clock.unix_millis(), clock.steady()}; }

std::int64_t WallLabels::label(Instant t) const {
  // Rounding down keeps labels in even steps on both sides of `at`: with `wall_ms` 1000, an
  // instant 1.5 ms earlier gets 998, where a cast that truncates toward zero would give 999.
  return wall_ms + std::chrono::floor<std::chrono::milliseconds>(t - at).count();
}

std::int64_t Clock::unix_seconds() const { return runtime::unix_seconds(now()); }

std::int64_t Clock::unix_millis() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::int64_t Clock::steady_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(steady().time_since_epoch()).count();
}

namespace {

class SystemClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  Instant steady() const override { return std::chrono::steady_clock::now(); }
  Task<void> sleep_until(Instant deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock* clock = new SystemClock();
  return *clock;
}

ManualClock::ManualClock(SystemTime wall_start) : wall_(wall_start) {}

SystemTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Instant ManualClock::steady() const {
  std::lock_guard lock(mutex_);
  return start_ + elapsed_;
}

Task<void> ManualClock::sleep_until(Instant deadline) {
  auto waiter = co_await detail::Waiter::make();
  {
    std::lock_guard lock(mutex_);
    // The deadline is checked and the sleeper queued under one lock; otherwise an `advance`
    // between the two steps could pass the deadline without seeing this sleeper.
    if (deadline <= start_ + elapsed_) co_return;
    sleepers_.push_back({deadline, waiter});
  }
  co_await waiter->wait();
}

void ManualClock::wake_due_locked(std::vector<std::shared_ptr<detail::Waiter>>& out) {
  auto now = start_ + elapsed_;
  // An entry whose waiter no longer exists is dropped here, since the list holds only weak
  // pointers. A due waiter moves to `out` as a shared pointer, which keeps it alive until
  // `advance` wakes it outside the lock.
  std::erase_if(sleepers_, [&](const Sleeper& s) {
    auto w = s.waiter.lock();
    if (!w) return true;
    if (s.deadline > now) return false;
    out.push_back(std::move(w));
    return true;
  });
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<detail::Waiter>> due;
  {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
    wall_ += std::chrono::duration_cast<SystemTime::duration>(d);
    wake_due_locked(due);
  }
  for (auto& w : due) w->wake();
}

bool ManualClock::advance_to_next(Duration limit) {
  auto next = next_deadline();
  if (!next) return false;
  auto step = *next - steady();
  if (step > limit) return false;
  // The deadline and the current time were read under separate locks, so another thread may have
  // advanced past the deadline meanwhile; clamping to zero keeps time from running backwards.
  advance(std::max(step, Duration::zero()));
  return true;
}

void ManualClock::set_wall(SystemTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

std::optional<Instant> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> best;
  for (const auto& s : sleepers_)
    if (!s.waiter.expired() && (!best || s.deadline < *best)) best = s.deadline;
  return best;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                [](const Sleeper& s) { return !s.waiter.expired(); }));
}

}  // namespace tvl::runtime
