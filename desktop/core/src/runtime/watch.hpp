#pragma once
// A latest-value channel: keeps one value; subscribers are woken when a different value is
// published, when the value is announced again, and when the sending side goes away.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/waiter.hpp"

namespace tvl::runtime {

template <class T>
class Watch {
  struct Slot {
    std::shared_ptr<detail::Waiter> waiter;  // made by the first wait, on the waiter's executor
  };
  struct State {
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;  // the Watch itself is gone
    std::vector<std::weak_ptr<Slot>> slots;
  };

 public:
  class Subscriber {
   public:
    // The value now; marks it seen.
    T get() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }
    // Waits for a value this subscriber has not seen yet and returns it. Cancellable.
    Task<T> changed() {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) {
            seen_ = state_->version;
            co_return state_->value;
          }
        }
        co_await wake_up();
      }
    }
    // Waits for a value this subscriber has not seen yet (true; `get` reads it) or for the
    // sending side to go away (false). Marks nothing seen. Cancellable.
    Task<bool> next() {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) co_return true;
          if (state_->closed) co_return false;
        }
        co_await wake_up();
      }
    }

   private:
    friend class Watch;
    // One wake-up; the first call only makes the waiter (on the caller's executor), so the
    // caller looks at the state again before it really waits.
    Task<void> wake_up() {
      std::shared_ptr<detail::Waiter> waiter;
      {
        std::lock_guard lock(state_->mutex);
        waiter = slot_->waiter;
      }
      if (!waiter) {
        auto made = co_await detail::Waiter::make();
        std::lock_guard lock(state_->mutex);
        if (!slot_->waiter) slot_->waiter = made;
        co_return;
      }
      try {
        co_await waiter->wait();
      } catch (...) {
        // Asio 1.81 leaves a channel whose only wait was cancelled refusing every later wake-up,
        // so the next wait makes a fresh waiter.
        std::lock_guard lock(state_->mutex);
        if (slot_->waiter == waiter) slot_->waiter.reset();
        throw;
      }
    }

    Subscriber(std::shared_ptr<State> s, std::uint64_t seen)
        : state_(std::move(s)), slot_(std::make_shared<Slot>()), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<Slot> slot_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial = T{}) : state_(std::make_shared<State>()) {
    state_->value = std::move(initial);
  }
  // The sending side goes: subscribers waiting in `next` learn it.
  ~Watch() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    wake_all();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Stores `v`; when it differs from the value held, wakes every subscriber. Returns whether
  // it differed.
  bool publish(T v) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == v) return false;
      state_->value = std::move(v);
      ++state_->version;
    }
    wake_all();
    return true;
  }

  // Wakes every subscriber as for a new value while keeping the value as it is, so they read
  // again what else they depend on (a switch of the settings, for example).
  void announce() {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->version;
    }
    wake_all();
  }

  // A subscriber that has seen the current value.
  Subscriber subscribe() {
    std::lock_guard lock(state_->mutex);
    Subscriber sub(state_, state_->version);
    state_->slots.push_back(sub.slot_);
    return sub;
  }

 private:
  void wake_all() {
    std::vector<std::shared_ptr<detail::Waiter>> wake;
    {
      std::lock_guard lock(state_->mutex);
      std::erase_if(state_->slots, [&](const std::weak_ptr<Slot>& w) {
        auto slot = w.lock();
        if (!slot) return true;
        if (slot->waiter) wake.push_back(slot->waiter);
        return false;
      });
    }
    for (auto& w : wake) w->wake();
  }

  std::shared_ptr<State> state_;
};

}  // namespace tvl::runtime
