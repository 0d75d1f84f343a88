#pragma once
// A flag set once from any thread; the threads waiting on it wake at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tvl::capture {

struct StopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;

  void set() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    cv.notify_all();
  }
  // Waits up to `d`; true when set.
  bool wait_for(std::chrono::steady_clock::duration d) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, d, [&] { return stopped; });
  }
  bool is_set() {
    std::lock_guard lock(mutex);
    return stopped;
  }
};

}  // namespace tvl::capture
