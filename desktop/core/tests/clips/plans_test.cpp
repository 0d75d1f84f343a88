// Clip plans: windows through the clock anchors, footage inside a window, uncut counts.
#include "clips/plans.hpp"

#include <gtest/gtest.h>

#include "support/recording_rig.hpp"

namespace tvl::clips {
namespace {

using test::span_at;

recordings::GameRecording game(std::int64_t id) {
  auto r = test::synced_recording("/g");
  r.game_id = id;
  return r;
}

TEST(ClipPlans, WindowsThroughTheAnchors) {
  auto r = game(987);
  r.spans = {span_at(83.25, 90)};
  auto plans = clip_plans(r);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].id, "987-833");
  EXPECT_EQ(plans[0].want_start_ms, 1'083'250);
  EXPECT_EQ(plans[0].want_end_ms, 1'090'000);
  r.clock.synced = false;
  EXPECT_TRUE(clip_plans(r).empty());

  // Anchors at game 50 s (offset +1,000,000) and game 100 s (offset +1,000,500).
  r.clock.synced = true;
  r.clock_anchors = {{1'050'000, 1'000'000}, {1'100'500, 1'000'500}};
  EXPECT_EQ(offset_at_game_ms(r, 10'000), 1'000'000);   // before the first anchor
  EXPECT_EQ(offset_at_game_ms(r, 100'000), 1'000'500);  // at the second
  EXPECT_EQ(offset_at_game_ms(r, 99'999), 1'000'000);
  r.clock_anchors.clear();
  EXPECT_EQ(offset_at_game_ms(r, 5), 1'000'000);

  r.spans = {span_at(30, 20)};  // end before start: an empty window
  EXPECT_TRUE(clip_plans(r).empty());

  // Times a stored file may hold anywhere saturate instead of wrapping.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(wall_window(r, 1e300, 1e300), (std::pair{kMax, kMax}));
  EXPECT_EQ(wall_window(r, -1e300, -1e300), (std::pair{kMin + 1'000'000, kMin + 1'000'000}));
  r.spans = {span_at(1e300, 1e300)};
  EXPECT_TRUE(clip_plans(r).empty());
  r.clock_anchors = {{kMin, kMax}};
  EXPECT_EQ(offset_at_game_ms(r, 0), kMax);
}

TEST(ClipPlans, ASpanFarPastAnyGameKeepsItsWindowAtTheLimit) {
  // A decoded moment of the site may lie at any finite time.
  auto r = game(7);
  r.spans = {span_at(1e300, 1e300)};
  EXPECT_EQ(wall_window(r, 1e300, 1e300), (std::pair{INT64_MAX, INT64_MAX}));
  EXPECT_TRUE(clip_plans(r).empty());
  r.clock.offset_ms = -1'000'000;
  EXPECT_EQ(wall_window(r, -1e300, -1e300), (std::pair{INT64_MIN, INT64_MIN}));
}

TEST(FootageMs, StretchesOfAtLeastOneTenthCount) {
  std::vector<recordings::Segment> segs{{"a", 0, 999}, {"b", 5000, 5100}, {"c", 7000, 7099}};
  EXPECT_EQ(footage_ms(segs, 0, 10'000), 999 + 100);
  // A window from the far past (a span at any finite time) counts what it holds.
  EXPECT_EQ(footage_ms(segs, std::numeric_limits<std::int64_t>::min(), 10'000), 999 + 100);
  constexpr std::int64_t kFar = 9'000'000'000'000'000'000;
  EXPECT_EQ(footage_ms({{"wide", -kFar, kFar}}, 0, kFar / 2), kFar / 2);
  auto r = game(1);
  r.segments = {{"a", 1'010'000, 1'010'999}};
  r.spans = {span_at(10, 12)};
  EXPECT_TRUE(clip_plans(r).empty());  // 999 ms
  r.segments[0].end_ms = 1'011'000;
  EXPECT_EQ(clip_plans(r).size(), 1u);  // 1000 ms
}

TEST(UncutMomentCount, OnlyFinishedRecordsAwaitingMoments) {
  auto r = game(5);
  r.spans = {span_at(10, 20), span_at(30, 40), span_at(50, 60), span_at(70, 80)};
  EXPECT_EQ(uncut_moment_count(r), 4u);
  for (auto id : {"5-100", "5-300", "5-500"}) r.clips.push_back(test::make_clip(id));
  EXPECT_EQ(uncut_moment_count(r), 1u);
  auto recording = r;
  recording.recording = true;
  auto settled = r;
  settled.awaiting_moments = false;
  auto tried = r;
  tried.live_tries = 3;
  for (const auto& zero : {recording, settled, tried}) EXPECT_EQ(uncut_moment_count(zero), 0u);
}

}  // namespace
}  // namespace tvl::clips
