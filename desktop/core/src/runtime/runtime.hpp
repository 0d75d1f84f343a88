#pragma once
// The one asynchronous runtime: worker threads over an io_context, a blocking pool for file work,
// and `spawn`, which starts a detached, cancellable task and logs an escaping exception as "panic".
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvl::runtime {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

// Worker threads running one io_context. Stopping (or destroying) ends every task still queued.
class Runtime {
 public:
  // `workers` 0 means the machine's thread count, at least 2.
  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return ctx_.get_executor(); }
  asio::io_context& context() { return ctx_; }
  // Stops the workers and joins them; idempotent.
  void stop();

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Handle of a spawned task. Dropping it leaves the task running; `cancel` asks it to stop at
// its next suspension point (the wait in progress ends with operation_aborted).
class TaskHandle {
 public:
  TaskHandle() = default;
  void cancel() const;

 private:
  friend TaskHandle spawn(Executor, std::string, Task<void>);
  struct State;
  std::shared_ptr<State> state_;
};

// Starts `task` on its own strand of `ex`. An exception escaping the task is logged as the error
// event "panic" (target tvl_desktop::app, field `panic`) and the process goes on; a task ended by
// cancellation is not a panic.
TaskHandle spawn(Executor ex, std::string name, Task<void> task);

// The process-wide pool for work that blocks (file I/O, hashing, cutting).
asio::thread_pool& blocking_pool();
// Number of `blocking` calls running or queued; lets test drivers wait for them.
std::size_t blocking_in_flight();

namespace detail {
// Whether an exception that ended a task is the runtime's cancellation of it.
bool is_cancellation(std::exception_ptr e);
// The exception's text ("unknown exception" for one that is not a std::exception).
std::string describe(std::exception_ptr e);

void in_flight_add(int delta);

// Counts one call of `blocking` until the pool has dropped everything it held of it, so a test
// driver never tears its executor down under the pool.
class InFlight {
 public:
  InFlight() { in_flight_add(1); }
  InFlight(InFlight&& o) noexcept : owned_(std::exchange(o.owned_, false)) {}
  InFlight& operator=(InFlight&&) = delete;
  ~InFlight() {
    if (owned_) in_flight_add(-1);
  }

 private:
  bool owned_ = true;
};

// The pool's side of one `blocking` call: runs the function, then hands the completion to the
// caller's executor.
template <class R, class F, class Handler, class Work>
struct PoolJob {
  InFlight count;  // first, so it is dropped last
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>* result;
  F fn;
  Handler handler;
  Work work;

  void operator()() {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>)
        fn();
      else
        result->emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
    auto ex = work.get_executor();
    asio::dispatch(ex, [h = std::move(handler), error]() mutable { std::move(h)(error); });
  }
};
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result
// (or the exception `fn` threw). Cancelling the caller never interrupts `fn`: the caller resumes
// once it is done and ends at its next wait.
// g++ 12 destroys an aggregate temporary (a lambda with captures included) twice when it is built
// inside a co_await expression, in the awaiting coroutine itself; so build the task first:
// `auto work = blocking([x] {...}); co_await std::move(work);`.
template <class F>
Task<std::invoke_result_t<F&>> blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  // A plain completion rather than a child coroutine, so the caller's cancellation has nothing
  // to reach on the pool's thread.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [&result](auto handler, F f) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        using Job = detail::PoolJob<R, F, decltype(handler), decltype(work)>;
        asio::post(blocking_pool(), Job{detail::InFlight{}, &result, std::move(f), std::move(handler), std::move(work)});
      },
      asio::use_awaitable, std::move(fn));
  if constexpr (!std::is_void_v<R>) {
    R value = std::move(*result);
    co_return value;
  }
}

}  // namespace tvl::runtime
