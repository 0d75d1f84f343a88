#pragma once
// A single-threaded runtime on virtual time for tests: tasks run when the test settles or
// advances the loop, so an hour of a background loop takes milliseconds and runs in a fixed order.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::test {

namespace asio = boost::asio;

class Loop {
 public:
  asio::io_context ctx;
  runtime::ManualClock clock;

  runtime::Executor executor() { return ctx.get_executor(); }

  // Starts a task; an exception escaping it fails the next settle.
  void spawn(runtime::Task<void> task) {
    asio::co_spawn(ctx, std::move(task), [this](std::exception_ptr e) {
      if (e && !failure_) failure_ = e;
    });
  }

  // Runs everything that is ready, including work handed to the blocking pool, until nothing is.
  void settle();

  // Moves virtual time forward by `d`, stopping at every deadline on the way and settling there.
  void advance(runtime::Duration d);

  // Runs `task` to completion, advancing virtual time (at most `limit`) while it sleeps. The
  // result is kept as the task ends, so it need not be default-constructible.
  template <class T>
  T run(runtime::Task<T> task, runtime::Duration limit = std::chrono::hours(24)) {
    std::optional<T> out;
    std::exception_ptr error;
    auto keep = [](runtime::Task<T> t, std::optional<T>& into) -> runtime::Task<void> {
      into.emplace(co_await std::move(t));
    };
    asio::co_spawn(ctx, keep(std::move(task), out), [&](std::exception_ptr e) { error = e; });
    drive_until([&] { return out.has_value() || error; }, limit);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }
  void run(runtime::Task<void> task, runtime::Duration limit = std::chrono::hours(24));

  // Waits (a few seconds at most) for a handler from outside the virtual clock, such as a peer's
  // answer on a real socket, runs it and settles; false when none came.
  bool wait_outside();

 private:
  template <class Done>
  void drive_until(Done done, runtime::Duration limit) {
    auto end = clock.steady() + limit;
    settle();
    while (!done()) {
      auto next = clock.next_deadline();
      if (!next || *next > end) {
        if (wait_outside()) continue;
        throw std::runtime_error("task did not finish within the time limit");
      }
      clock.advance(std::max(*next - clock.steady(), runtime::Duration::zero()));
      settle();
    }
  }
  std::exception_ptr failure_;
};

}  // namespace tvl::test
