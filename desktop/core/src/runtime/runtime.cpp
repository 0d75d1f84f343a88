/*
 * Runs coroutines on threads that share one io_context and keeps a separate pool for blocking
 * work. `spawn` puts a task on its own strand, with a state shared by its handle and its
 * completion callback. Cancellation goes through that strand, and the callback tells a cancelled
 * end from a failure, which it logs.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/thread.hpp"

namespace tvl::runtime {

Runtime::Runtime(unsigned workers) : work_(asio::make_work_guard(ctx_)) {
  // `hardware_concurrency` may return 0 when the count is unknown, and the minimum of 2 covers
  // that too.
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i)
    threads_.push_back(start_thread("tvl-runtime", [this] { ctx_.run(); }));
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // With the list empty, a second call finds nothing to join. Call `stop` from outside the
  // workers, as a thread cannot join itself.
  threads_.clear();
}

struct TaskHandle::State {
  Executor strand;
  asio::cancellation_signal signal;
};

void TaskHandle::cancel() const {
  if (!state_) return;
  // A cancellation signal is not thread-safe, so it is emitted on the task's strand. The captured
  // state keeps the signal alive until then, even if the handle is dropped.
  asio::post(state_->strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
}

bool detail::is_cancellation(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (const asio::multiple_exceptions& both) {
    // A cancelled `a || b` wait: each side ended by the cancellation.
    return is_cancellation(both.first_exception());
  } catch (...) {
    return false;
  }
}

std::string detail::describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    return err.what();
  } catch (...) {
    return "unknown exception";
  }
}

TaskHandle spawn(Executor ex, std::string name, Task<void> task) {
  auto state = std::make_shared<TaskHandle::State>();
  state->strand = asio::make_strand(ex);
  // The completion callback also holds the state, so the signal and its slot outlive a dropped
  // handle for as long as the task runs.
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(
                     state->signal.slot(), [name = std::move(name), state](std::exception_ptr e) {
                       if (!e || detail::is_cancellation(e)) return;
                       log::error(log::kAppTarget, "panic",
                                  {{"panic", "task " + name + ": " + detail::describe(e)}});
                     }));
  TaskHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

namespace {
std::atomic<std::size_t> in_flight{0};
}

// A delta of -1 becomes the largest `size_t`, and the unsigned addition wraps: a count of 3 goes
// to 2.
void detail::in_flight_add(int delta) { in_flight.fetch_add(static_cast<std::size_t>(delta)); }

std::size_t blocking_in_flight() { return in_flight.load(); }

namespace {

constexpr int kBlockingThreads = 4;

// The pool's threads are our own, so that each carries its job's name; they serve the pool
// through `attach` until it stops at exit.
struct BlockingPool {
  asio::thread_pool pool{0};
  std::vector<std::thread> threads;

  BlockingPool() {
    for (int i = 0; i < kBlockingThreads; ++i)
      threads.push_back(start_thread("tvl-blocking", [this] { pool.attach(); }));
  }
  ~BlockingPool() {
    // `attach` returns only once the pool is stopped, so joining first would hang.
    pool.stop();
    for (auto& t : threads) t.join();
  }
};

}  // namespace

asio::thread_pool& blocking_pool() {
  static BlockingPool blocking;
  return blocking.pool;
}

}  // namespace tvl::runtime
