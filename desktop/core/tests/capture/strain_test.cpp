// Cost median, the strain window and the game's recent frame rate.
#include <gtest/gtest.h>

#include "capture/strain.hpp"

namespace tvl::capture {
namespace {

TEST(CostMedian, NeedsThreeUsablePairs) {
  EXPECT_EQ(cost_median({{60, 60}, {60, 50}, {0, 50}}), std::nullopt);
  EXPECT_EQ(cost_median({{60, 60}, {50, 40}, {30, 30}}), 0.0);
  // Costs 0, -0.25, 0.5, 0.2 sorted: -0.25, 0, 0.2, 0.5; even count takes the middle mean.
  EXPECT_DOUBLE_EQ(*cost_median({{60, 60}, {50, 40}, {50, 100}, {40, 50}}), 0.1);
  EXPECT_EQ(cost_median({}), std::nullopt);
}

TEST(StrainWindow, KeepsTwoMinutesAndRestartsOnANewRecorder) {
  StrainWindow w;
  push_sample(w, 0, 10, 10);
  push_sample(w, 60'000, 20, 25);
  push_sample(w, 120'000, 30, 40);
  EXPECT_EQ(w.samples.size(), 3u);  // 0 is exactly 120 s old: kept
  push_sample(w, 120'001, 31, 41);
  ASSERT_EQ(w.samples.size(), 3u);
  EXPECT_EQ(w.samples.front().time_ms, 60'000);
  push_sample(w, 130'000, 5, 50);  // frames went backwards
  ASSERT_EQ(w.samples.size(), 1u);
  EXPECT_EQ(w.samples.front(), (StrainSample{130'000, 5, 50}));
  push_sample(w, 10'000'000, 6, 51);  // a far jump keeps only the sample just added
  EXPECT_EQ(w.samples.size(), 1u);
}

TEST(RecentRate, LastMinuteOfFrameTimes) {
  EXPECT_EQ(recent_rate({{10, 0.02}, {20, 0.02}, {30, 0.02}, {40, 0.02}}, 40.5), (RecentRate{true, 50.0}));
  EXPECT_EQ(recent_rate({{10, 0.02}, {20, 0.02}, {30, 0.02}, {40, 0.02}}, 60.5), (RecentRate{}));  // 20.5 s old
  EXPECT_FALSE(recent_rate({{20, 0.02}, {30, 0.02}, {40, 0.02}}, 40).valid);  // three samples
  // A sample more than 1 s in the future is not the newest; the minute is counted back from it.
  auto r = recent_rate({{-30, 0.05}, {0, 0.02}, {10, 0.02}, {20, 0.02}, {30, 0.02}, {99, 1}}, 30);
  EXPECT_TRUE(r.valid);
  EXPECT_DOUBLE_EQ(*r.rate, 4 / 0.08);
  EXPECT_EQ(recent_rate({}, 0), (RecentRate{}));
}

}  // namespace
}  // namespace tvl::capture
