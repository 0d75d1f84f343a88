#pragma once
// Threads of their own, named so that a debugger and `top -H` show what each one is for.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/thread_name.hpp"

namespace tvl::runtime {

// Starts `body` on a new thread named `name`.
std::thread start_thread(std::string name, std::function<void()> body);

// Short-lived worker threads that may outlive their starter (segment openers and finishers): each
// body must own, or hold shared ownership of, everything it touches. `join_finished` joins the
// ones that are done; the destructor joins those and detaches the rest.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void start(std::string name, std::function<void()> body);
  void join_finished();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;  // guards workers_ only
  std::vector<Worker> workers_;
};

// One thread of a long job whose end is awaited for a bounded time: `join_within` joins it once
// its body has returned, or leaves it to end by itself after the limit (a thread caught in a
// display or a disk that stopped answering). Its body must own, or hold shared ownership of,
// everything it touches. Dropped unjoined, it is joined when done, else left.
class BoundedThread {
 public:
  BoundedThread() = default;
  ~BoundedThread();
  BoundedThread(BoundedThread&&) noexcept = default;
  BoundedThread& operator=(BoundedThread&&) noexcept = default;

  void start(std::string name, std::function<void()> body);
  // True when the thread has ended and is joined (or never ran); false when it was left.
  bool join_within(std::chrono::steady_clock::duration limit);

 private:
  struct End {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  std::thread thread_;
  std::shared_ptr<End> end_;
};

}  // namespace tvl::runtime
