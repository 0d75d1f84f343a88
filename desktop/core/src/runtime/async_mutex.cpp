/*
 * The lock passes from holder to holder without ever looking free: `release` leaves `locked_` set
 * when it grants a queued waiter, so a newcomer in `lock` or `try_lock` cannot slip in between.
 * The blocking mutex covers only the flag and the queue.
 */
#include "runtime/async_mutex.hpp"

#include "runtime/waiter.hpp"

namespace tvl::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    mutex_ = std::exchange(o.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (auto* m = std::exchange(mutex_, nullptr)) m->release();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiter = co_await detail::Waiter::make();
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    queue_.push_back(waiter);
  }
  // Handed over just as the wait was cancelled: pass it on.
  auto granted = detail::wait_granted(mutex_, std::move(waiter), [this] { release(); });
  co_await std::move(granted);
  co_return Guard(this);
}

void AsyncMutex::release() {
  std::shared_ptr<detail::Waiter> next;
  {
    std::lock_guard lock(mutex_);
    next = detail::grant_next(queue_);
    if (!next) locked_ = false;
  }
  // The waiter is woken after the blocking mutex is dropped, so the resumed task cannot contend
  // for it.
  if (next) next->wake();
}

}  // namespace tvl::runtime
