/*
 * Starts named threads and settles how each one is let go, by joining or detaching. Each body
 * reports its end through a flag it shares with its owner, so a detached thread can still set it
 * after the owner is gone.
 */
#include "runtime/thread.hpp"


namespace tvl::runtime {

std::thread start_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    name_this_thread(name);
    body();
  });
}

WorkerThreads::~WorkerThreads() {
  // This takes `mutex_` itself, so it must run before the lock below.
  join_finished();
  std::lock_guard lock(mutex_);
  for (auto& w : workers_) w.thread.detach();
}

void WorkerThreads::start(std::string name, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_thread(std::move(name), [body = std::move(body), done] {
    body();
    done->store(true);
  });
  std::lock_guard lock(mutex_);
  workers_.push_back({std::move(thread), std::move(done)});
}

void WorkerThreads::join_finished() {
  std::vector<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, so `start` is not held up by a thread still winding down after
  // setting its flag.
  for (auto& w : finished) w.thread.join();
}

BoundedThread::~BoundedThread() { (void)join_within(std::chrono::steady_clock::duration::zero()); }

void BoundedThread::start(std::string name, std::function<void()> body) {
  end_ = std::make_shared<End>();
  // Start again only after `join_within`: assigning over a joinable `std::thread` terminates the
  // process.
  thread_ = start_thread(std::move(name), [body = std::move(body), end = end_] {
    body();
    {
      std::lock_guard lock(end->mutex);
      end->done = true;
    }
    end->cv.notify_all();
  });
}

bool BoundedThread::join_within(std::chrono::steady_clock::duration limit) {
  if (!thread_.joinable()) return true;
  bool done = false;
  {
    std::unique_lock lock(end_->mutex);
    done = end_->cv.wait_for(lock, limit, [&] { return end_->done; });
  }
  if (!done) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

}  // namespace tvl::runtime
