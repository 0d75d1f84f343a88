#pragma once
// A one-shot wake-up that another thread can deliver safely: the building block of the
// clock's sleeps, the async mutex, the wake signal and `Watch`.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"

namespace tvl::runtime::detail {

class Waiter {
 public:
  explicit Waiter(Executor ex) : channel_(ex, 1) {}

  static Task<std::shared_ptr<Waiter>> make() {
    co_return std::make_shared<Waiter>(co_await asio::this_coro::executor);
  }

  // Thread-safe; a second wake before the wait is taken counts as one.
  void wake() { channel_.try_send(boost::system::error_code{}); }

  // Ends when woken; throws operation_aborted when the waiting task is cancelled.
  Task<void> wait() {
    try {
      co_await channel_.async_receive(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      // A cancelled channel wait reads as every other cancelled wait of the runtime.
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }

  // Guarded by the owner's mutex: whether the owner handed this waiter what it waits for,
  // and whether the waiter gave up (cancelled) before that.
  bool granted = false;
  bool abandoned = false;

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

using WaitQueue = std::deque<std::shared_ptr<Waiter>>;

// Under the owner's mutex: takes the first waiter that has not given up and marks it granted;
// null when nobody waits.
inline std::shared_ptr<Waiter> grant_next(WaitQueue& queue) {
  while (!queue.empty()) {
    auto w = std::move(queue.front());
    queue.pop_front();
    if (!w->abandoned) {
      w->granted = true;
      return w;
    }
  }
  return nullptr;
}

// Waits for a queued `waiter`. When the wait is cancelled just as the owner handed it what it
// waits for, `pass_on` (called without `mutex`) hands that to the next waiter.
template <class PassOn>
Task<void> wait_granted(std::mutex& mutex, std::shared_ptr<Waiter> waiter, PassOn pass_on) {
  try {
    co_await waiter->wait();
  } catch (...) {
    bool owned;
    {
      std::lock_guard lock(mutex);
      owned = waiter->granted;
      waiter->abandoned = true;
    }
    if (owned) pass_on();
    throw;
  }
}

}  // namespace tvl::runtime::detail
