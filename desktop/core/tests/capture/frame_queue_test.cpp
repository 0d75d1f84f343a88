// The capture thread's hand-over to the encoder thread: bounded, the newest frames kept, in order,
// and drained after the close.
#include <gtest/gtest.h>

#include <chrono>

#include "capture/frame_queue.hpp"

namespace tvl::capture {
namespace {

using namespace std::chrono_literals;

// Runs one two-slot queue through overflow, close and drain on a single thread, telling the frames
// apart by their timestamps alone.
QueuedFrame at(std::int64_t now_ms) { return QueuedFrame{nullptr, now_ms, {}, false}; }

TEST(FrameQueue, KeepsTheNewestFramesWithinItsRoomAndHandsThemOverInOrderAfterTheClose) {
  using Pushed = FrameQueue::Pushed;
  FrameQueue q(2);
  EXPECT_FALSE(q.pop(0ms)) << "nothing to hand over yet";
  EXPECT_EQ(q.push(at(1)), Pushed::Queued);
  EXPECT_EQ(q.push(at(2)), Pushed::Queued);
  EXPECT_EQ(q.push(at(3)), Pushed::OverOldest) << "no room: the oldest goes, nothing is waited for";
  auto second = q.pop(0ms);
  EXPECT_EQ(second->now_ms, 2);
  EXPECT_TRUE(second->after_let_go) << "the frame after the one let go says so";
  // Popping 2 freed a slot, so 4 joins 3 and nothing is let go.
  EXPECT_EQ(q.push(at(4)), Pushed::Queued);

  q.close();
  EXPECT_EQ(q.push(at(5)), Pushed::Closed);
  EXPECT_FALSE(q.drained());
  auto third = q.pop(1s);
  EXPECT_EQ(third->now_ms, 3);
  // 3 directly follows 2, which was handed over, so no gap is marked.
  EXPECT_FALSE(third->after_let_go);
  // The refused 5 left 3 and 4 untouched.
  EXPECT_EQ(q.pop(1s)->now_ms, 4);
  EXPECT_TRUE(q.drained());
  // A pop that waited here would stall the test for a minute.
  EXPECT_FALSE(q.pop(1min)) << "a closed, empty queue answers at once";
}

}  // namespace
}  // namespace tvl::capture
