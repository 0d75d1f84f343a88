#pragma once
// An asynchronous mutual-exclusion lock: a waiting task yields instead of blocking its thread,
// and waiters get the lock in the order they asked for it.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"

namespace tvl::runtime {

namespace detail {
class Waiter;
}

class AsyncMutex {
 public:
  // Owns the lock until destroyed or `unlock`ed; move-only.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { unlock(); }
    void unlock();
    explicit operator bool() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits (first come, first served) until the lock is free. Cancellable while waiting.
  Task<Guard> lock();
  // Takes the lock only when nobody holds it and nobody waits for it.
  std::optional<Guard> try_lock();

 private:
  void release();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Waiter>> queue_;
};

}  // namespace tvl::runtime
