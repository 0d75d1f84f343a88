#include "runtime/notify.hpp"

#include "runtime/waiter.hpp"

namespace tvl::runtime {

void Notify::notify() {
  std::shared_ptr<detail::Waiter> next;
  {
    std::lock_guard lock(mutex_);
    next = detail::grant_next(queue_);
    if (!next) permit_ = true;
  }
  if (next) next->wake();
}

bool Notify::try_take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

Task<void> Notify::wait() {
  auto waiter = co_await detail::Waiter::make();
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(permit_, false)) co_return;
    queue_.push_back(waiter);
  }
  // A wake-up that arrives as the wait is cancelled is kept for the next waiter.
  auto granted = detail::wait_granted(mutex_, std::move(waiter), [this] { notify(); });
  co_await std::move(granted);
}

}  // namespace tvl::runtime
