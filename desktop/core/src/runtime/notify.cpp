#include "runtime/notify.hpp"

#include "runtime/waiter.hpp"

namespace tvl::runtime {

void Notify::notify() {
  std::shared_ptr<detail::Waiter> next;
  {
    std::lock_guard lock(mutex_);
    while (!queue_.empty() && !next) {
      auto w = std::move(queue_.front());
      queue_.pop_front();
      if (!w->abandoned) next = std::move(w);
    }
    if (next)
      next->granted = true;
    else
      permit_ = true;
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
  try {
    co_await waiter->wait();
  } catch (...) {
    bool owned;
    {
      std::lock_guard lock(mutex_);
      owned = waiter->granted;
      waiter->abandoned = true;
    }
    if (owned) notify();  // keep the wake-up for the next waiter
    throw;
  }
}

}  // namespace tvl::runtime
