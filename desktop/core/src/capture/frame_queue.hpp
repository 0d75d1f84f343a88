#pragma once
// The GPU path's hand-over from the capture thread to the encoder thread: a few converted frames
// with the instant and wall time they were read at. It never makes the capture thread wait: a
// frame that finds the queue full takes the place of the oldest one, so an encoder that runs late
// always finds the newest frames, and the capture counts the one let go as dropped. The frame
// after one let go is marked, so the encoder leaves the slot empty instead of spending a repeat
// on it.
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
  bool after_let_go = false;  // frames read just before it were let go before the encoder took them
};

class FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

  enum class Pushed { Queued, OverOldest, Closed };

  // Queues the frame; when the queue is full the oldest waiting frame is let go for it. A closed
  // queue lets the frame itself go.
  Pushed push(QueuedFrame f) {
    std::optional<QueuedFrame> dropped;  // let go outside the lock
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Pushed::Closed;
      if (frames_.size() >= capacity_) {
        dropped = std::move(frames_.front());
        frames_.pop_front();
        (frames_.empty() ? f : frames_.front()).after_let_go = true;
      }
      frames_.push_back(std::move(f));
    }
    cv_.notify_one();
    return dropped ? Pushed::OverOldest : Pushed::Queued;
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
