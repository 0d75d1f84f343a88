#pragma once
// The one way a task runs periodically: it waits for its period (or a wake), runs one pass, logs a
// pass that fails and goes on with the next, and lets a cancellation end it.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"

namespace tvl::runtime {

// What a pass answers: the usual period before the next one, another wait, or that the task is
// done.
class Next {
 public:
  Next() = default;
  // A pass answers its wait by value.
  template <class Rep, class Unit>
  Next(std::chrono::duration<Rep, Unit> wait) : wait_(std::chrono::duration_cast<Duration>(wait)) {}
  static Next done() {
    Next n;
    n.done_ = true;
    return n;
  }
  std::optional<Duration> wait() const { return wait_; }
  bool is_done() const { return done_; }

 private:
  std::optional<Duration> wait_;
  bool done_ = false;
};

struct Periodic {
  std::string target{};             // the failure's log target
  std::string failed{};             // the failure's message; its field `error` holds the reason
  Duration period{};                // the wait before each pass that answers no other
  std::optional<Duration> first{};  // the wait before the first pass; none: the period
  Notify* wake = nullptr;           // ends a wait at once; a pass that takes a bool is told so
  log::Level level = log::Level::Warn;
};

namespace detail {
// Logs the failed pass as `how` says.
void log_failed_pass(const Periodic& how, std::exception_ptr e);
// Waits `wait` on `clock`, or less when `wake` is notified first; true when woken.
Task<bool> wait_or_wake(Clock& clock, Duration wait, Notify* wake);
}  // namespace detail

// Runs `pass` for as long as the task lives. A pass is `Task<void>()` or `Task<Next>()`, or takes
// a bool (whether a wake ended the wait before it). A pass that throws is logged and the next one
// comes after the period; a cancellation ends the task.
template <class Pass>
Task<void> run_periodic(Clock& clock, Periodic how, Pass pass) {
  Duration wait = how.first.value_or(how.period);
  for (;;) {
    const bool woken = co_await detail::wait_or_wake(clock, wait, how.wake);
    Next next;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_invocable_v<Pass&, bool>) {
        using Result = typename std::invoke_result_t<Pass&, bool>::value_type;
        if constexpr (std::is_void_v<Result>)
          co_await pass(woken);
        else
          next = co_await pass(woken);
      } else {
        using Result = typename std::invoke_result_t<Pass&>::value_type;
        if constexpr (std::is_void_v<Result>)
          co_await pass();
        else
          next = co_await pass();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (detail::is_cancellation(failure)) std::rethrow_exception(failure);
      detail::log_failed_pass(how, failure);
      next = Next();
    }
    if (next.is_done()) co_return;
    wait = next.wait().value_or(how.period);
  }
}

// Runs `pass` (a `Task<void>()`) at each notification of `due`, for a task whose passes follow
// another task's beat; notifications while a pass runs count as one more pass. A pass that throws
// is logged as `how` says (its period and wake unused); a cancellation ends the task.
template <class Pass>
Task<void> run_on_notify(Notify& due, Periodic how, Pass pass) {
  for (;;) {
    co_await due.wait();
    std::exception_ptr failure;
    try {
      co_await pass();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (detail::is_cancellation(failure)) std::rethrow_exception(failure);
      detail::log_failed_pass(how, failure);
    }
  }
}

}  // namespace tvl::runtime
