#pragma once
// A way out for a test whose awaited request may never end (the test loop cannot move virtual time
// while a request is in flight): a thread waits, in real time and with a generous bound, for a
// condition, then runs `release` (letting go of, or stopping, the peer that holds the request)
// whether the condition came or not, so the test ends and fails on `timed_out` instead of hanging.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/process.hpp"

namespace tvl::test {

class Watchdog {
 public:
  Watchdog(std::function<bool()> done, std::function<void()> release,
           std::chrono::milliseconds limit = std::chrono::seconds(30))
      : thread_([this, done = std::move(done), release = std::move(release), limit] {
          timed_out_ = !eventually([&] { return stop_.load() || done(); }, limit);
          release();
        }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Whether the condition failed to come in time.
  bool timed_out() const { return timed_out_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> timed_out_{false};
  std::thread thread_;  // last: it starts once the flags exist
};

}  // namespace tvl::test
