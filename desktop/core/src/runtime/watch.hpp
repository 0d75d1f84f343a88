#pragma once
// A latest-value channel: keeps one value; subscribers are woken only when a different value
// is published.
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
        std::shared_ptr<detail::Waiter> waiter;
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) {
            seen_ = state_->version;
            co_return state_->value;
          }
          waiter = slot_->waiter;
        }
        if (!waiter) {
          auto made = co_await detail::Waiter::make();
          std::lock_guard lock(state_->mutex);
          if (!slot_->waiter) slot_->waiter = made;
          continue;
        }
        co_await waiter->wait();
      }
    }

   private:
    friend class Watch;
    Subscriber(std::shared_ptr<State> s, std::uint64_t seen)
        : state_(std::move(s)), slot_(std::make_shared<Slot>()), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<Slot> slot_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial = T{}) : state_(std::make_shared<State>()) {
    state_->value = std::move(initial);
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Stores `v`; when it differs from the value held, wakes every subscriber. Returns whether
  // it differed.
  bool publish(T v) {
    std::vector<std::shared_ptr<detail::Waiter>> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == v) return false;
      state_->value = std::move(v);
      ++state_->version;
      std::erase_if(state_->slots, [&](const std::weak_ptr<Slot>& w) {
        auto slot = w.lock();
        if (!slot) return true;
        if (slot->waiter) wake.push_back(slot->waiter);
        return false;
      });
    }
    for (auto& w : wake) w->wake();
    return true;
  }

  // A subscriber that has seen the current value.
  Subscriber subscribe() {
    std::lock_guard lock(state_->mutex);
    Subscriber sub(state_, state_->version);
    state_->slots.push_back(sub.slot_);
    return sub;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tvl::runtime
