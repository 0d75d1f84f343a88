#pragma once
// The system's clocks with a wall clock the test can step, as a time sync or the member does:
// monotonic time and sleeps are the real ones.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/clock.hpp"

namespace tvl::test {

class SteppedClock final : public runtime::Clock {
 public:
  runtime::SystemTime now() const override {
    return std::chrono::system_clock::now() + std::chrono::milliseconds(offset_ms_.load());
  }
  runtime::Instant steady() const override { return std::chrono::steady_clock::now(); }
  runtime::Task<void> sleep_until(runtime::Instant deadline) override {
    return runtime::system_clock().sleep_until(deadline);
  }
  // Moves the wall clock by `d` from now on.
  void step(std::chrono::milliseconds d) { offset_ms_ += d.count(); }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

}  // namespace tvl::test
