#pragma once
// The GPU path's hand-over from the capture thread to the encoder thread: a few converted frames
// with the instant and wall time they were read at. It never makes the capture thread wait: a
// frame that finds the queue full is refused, and the capture counts it as dropped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "capture/nv12.hpp"

namespace tvl::capture {

struct QueuedFrame {
  Nv12Frame frame;
  std::int64_t now_ms = 0;  // wall time, read with the instant
  std::chrono::steady_clock::time_point instant;
};

class FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed; the frame is then let go.
  bool push(QueuedFrame f) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || frames_.size() >= capacity_) return false;
      frames_.push_back(std::move(f));
    }
    cv_.notify_one();
    return true;
  }

  // The oldest frame, waiting up to `wait` for one; nothing after the wait or once closed and empty.
  std::optional<QueuedFrame> pop(std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return closed_ || !frames_.empty(); });
    if (frames_.empty()) return std::nullopt;
    auto f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  // Takes no more frames; the ones queued can still be popped.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // No room for another frame (the capture thread then spares itself the conversion).
  bool full() {
    std::lock_guard lock(mutex_);
    return frames_.size() >= capacity_;
  }

  // No frame waiting.
  bool empty() {
    std::lock_guard lock(mutex_);
    return frames_.empty();
  }

  // Closed with nothing left to pop.
  bool drained() {
    std::lock_guard lock(mutex_);
    return closed_ && frames_.empty();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<QueuedFrame> frames_;
  bool closed_ = false;
};

}  // namespace tvl::capture
