/*
 * Delays double per attempt from the first one and stop at the ceiling, without overflow.
 */
#include "runtime/backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace tvl::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesFromTheFirstDelayUpToTheCeiling) {
  constexpr Backoff<std::int64_t> b{120, 3'600};
  EXPECT_EQ(b.after(0), 120);
  EXPECT_EQ(b.after(1), 240);
  EXPECT_EQ(b.after(4), 1'920);
  // Five doublings of 120 would give 3840, past the ceiling of 3600.
  EXPECT_EQ(b.after(5), 3'600);
  EXPECT_EQ(b.after(std::numeric_limits<std::uint32_t>::max()), 3'600);
  static_assert(Backoff<std::chrono::milliseconds>{250ms, 60s}.after(2) == 1s);
}

TEST(Backoff, NeverOverflowsNearTheTopOfItsType) {
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  // The first delay is 2^62, so one doubling would be one past top.
  EXPECT_EQ((Backoff<std::int64_t>{top / 2 + 1, top}.after(1)), top);
  EXPECT_EQ((Backoff<std::int64_t>{3, top}.after(200)), top);
  // The ceiling also caps attempt zero.
  EXPECT_EQ((Backoff<std::int64_t>{500, 100}.after(0)), 100);
}

}  // namespace
}  // namespace tvl::runtime
