#pragma once
// A wake-up signal: `notify` wakes one waiting task, or, when nobody waits, stores one permit
// for the next wait. Several notifications before a wait count as one.
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"

namespace tvl::runtime {

namespace detail {
class Waiter;
}

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  // Ends at the next notification, at once when a permit is stored. Cancellable.
  Task<void> wait();
  // Takes a stored permit without waiting.
  bool try_take();

 private:
  std::mutex mutex_;
  bool permit_ = false;
  std::deque<std::shared_ptr<detail::Waiter>> queue_;
};

}  // namespace tvl::runtime
