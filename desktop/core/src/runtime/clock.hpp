#pragma once
// Every reading of the time and every wait goes through a Clock, so tests can run hours of a
// background loop on virtual time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/runtime.hpp"

namespace tvl::runtime {

using SystemTime = std::chrono::system_clock::time_point;
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual SystemTime now() const = 0;
  // Monotonic time, for deadlines and elapsed times.
  virtual Instant steady() const = 0;
  // Completes at `deadline` (at once when it has passed). Cancellable.
  virtual Task<void> sleep_until(Instant deadline) = 0;

  Task<void> sleep_for(Duration d);
  // Unix seconds; a clock before 1970 counts as 0.
  std::int64_t unix_seconds() const;
  // Unix milliseconds; a clock before 1970 counts as 0.
  std::int64_t unix_millis() const;
  // Whole seconds of monotonic time, for waits kept in memory that a change of the wall clock
  // must not stretch or cut short.
  std::int64_t steady_seconds() const;
};

// Unix seconds of a wall-clock time; before 1970 counts as 0.
std::int64_t unix_seconds(SystemTime t);

// Wall-clock labels kept on monotonic time: the wall clock is read once and the labels move on
// with the monotonic time since, so a step of the system clock (a time sync, a resume from
// suspend) moves no label and opens no gap between two of them.
struct WallLabels {
  std::int64_t wall_ms = 0;  // Unix milliseconds at `at`
  Instant at{};

  // The mapping made now on `clock`.
  static WallLabels now(const Clock& clock);
  // The label of a monotonic instant, in whole Unix milliseconds.
  std::int64_t label(Instant t) const;
};

// The real clocks. Process-wide; never destroyed.
Clock& system_clock();

namespace detail {
class Waiter;
}

// Virtual time for tests: sleeps complete only when the test advances the clock.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime wall_start = SystemTime{} + std::chrono::seconds(1'700'000'000));

  SystemTime now() const override;
  Instant steady() const override;
  Task<void> sleep_until(Instant deadline) override;

  // Moves both clocks forward by `d`, waking every sleeper whose deadline is reached.
  void advance(Duration d);
  // Moves forward to the earliest pending deadline (if any, and at most `limit` ahead) and wakes
  // its sleepers; returns whether time moved.
  bool advance_to_next(Duration limit);
  // Sets the wall clock without touching monotonic time (a clock the member changed).
  void set_wall(SystemTime t);
  // Earliest deadline among the tasks asleep now.
  std::optional<Instant> next_deadline() const;
  std::size_t sleepers() const;

 private:
  struct Sleeper {
    Instant deadline;
    std::weak_ptr<detail::Waiter> waiter;
  };
  void wake_due_locked(std::vector<std::shared_ptr<detail::Waiter>>& out);

  mutable std::mutex mutex_;
  Duration elapsed_{};
  SystemTime wall_;
  Instant start_ = Instant{} + std::chrono::hours(1000);
  std::vector<Sleeper> sleepers_;
};

}  // namespace tvl::runtime
