// The capture thread's hand-over to the encoder thread: bounded, in order, and drained after the
// close.
#include <gtest/gtest.h>

#include <chrono>

#include "capture/frame_queue.hpp"

namespace tvl::capture {
namespace {

using namespace std::chrono_literals;

QueuedFrame at(std::int64_t now_ms) { return QueuedFrame{nullptr, now_ms, {}}; }

TEST(FrameQueue, RefusesFramesBeyondItsRoomAndHandsTheRestOverInOrderAfterTheClose) {
  FrameQueue q(2);
  EXPECT_FALSE(q.pop(0ms)) << "nothing to hand over yet";
  EXPECT_TRUE(q.push(at(1)));
  EXPECT_TRUE(q.push(at(2)));
  EXPECT_TRUE(q.full());
  EXPECT_FALSE(q.push(at(3))) << "no room: the frame is refused, not waited for";
  EXPECT_EQ(q.pop(0ms)->now_ms, 1);
  EXPECT_TRUE(q.push(at(4)));

  q.close();
  EXPECT_FALSE(q.push(at(5))) << "closed";
  EXPECT_FALSE(q.drained());
  EXPECT_EQ(q.pop(1s)->now_ms, 2);
  EXPECT_EQ(q.pop(1s)->now_ms, 4);
  EXPECT_TRUE(q.drained());
  EXPECT_FALSE(q.pop(1min)) << "a closed, empty queue answers at once";
}

}  // namespace
}  // namespace tvl::capture
