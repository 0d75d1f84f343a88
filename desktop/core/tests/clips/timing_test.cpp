// Clip timing: pieces of segment files, the time map, what a clip shows, and one planned cut.
#include "clips/timing.hpp"

#include <gtest/gtest.h>

#include "support/recording_rig.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::clips {
namespace {

TEST(FootagePieces, RealLengthScalesOnlyPastTheTolerance) {
  std::vector<recordings::Segment> segs{{"s", 0, 20'000}};
  // A file that should last 20,000 ms may be off by 150 ms before positions are scaled. At 20,151
  // the end becomes 8,000 × 20,151 / 20,000 = 8,060.4, rounded to 8,060; at 19,849 it is 7,939.6,
  // rounded to 7,940.
  for (auto [real, want_end] : std::vector<std::pair<std::uint64_t, std::int64_t>>{
           {20'150, 8'000}, {20'151, 8'060}, {19'849, 7'940}}) {
    auto pieces = footage_pieces(segs, 5'000, 8'000, [&](const std::filesystem::path&) { return real; });
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].file_end_ms, want_end) << real;
    // Scaling touches positions in the file alone; the wall clock start and length stay as asked.
    EXPECT_EQ(pieces[0].wall_start_ms, 5'000);
    EXPECT_EQ(pieces[0].wall_dur_ms, 3'000);
  }
  // The window overlaps the segment from 19,950 to 20,000, too little to make a piece. No length
  // function is given here, which the call accepts.
  EXPECT_TRUE(footage_pieces(segs, 19'950, 30'000, nullptr).empty());  // 50 ms
}

TEST(TimeMap, RunsAtAnchorsMergedWhenTheyAgree) {
  struct Case {
    std::string name;
    std::vector<FootagePiece> pieces;
    std::vector<recordings::Anchor> anchors;
    std::vector<recordings::Run> want;
  };
  const std::int64_t w = 1'000'000;
  // Game time is wall time less the offset of the anchor in force. In the splitting case the
  // offset grows by 300 ms at 5 s, so the second run starts at 5 - 0.3 = 4.7 s of game time. In
  // the 4 s case 10 s of file cover 10.4 s of wall time, so 4 s of game take 4 × 10 / 10.4 = 3.846
  // s of file and the last 2.4 s take 2.308.
  for (const auto& c : std::vector<Case>{
           {"one run", {{"a", 0, 10'000, w, 10'000}}, {}, {{0, 0, 10}}},
           {"anchors within 250 ms merge", {{"a", 0, 10'000, w, 10'000}}, {{w - 1, w}, {w + 5'000, w + 200}}, {{0, 0, 10}}},
           {"anchors further apart split",
            {{"a", 0, 10'000, w, 10'000}},
            {{w - 1, w}, {w + 5'000, w + 300}},
            {{0, 0, 5}, {5, 4.7, 5}}},
           {"lengths that disagree cut every 4 s",
            {{"a", 0, 10'000, w, 10'400}},
            {},
            {{0, 0, 3.846}, {3.846, 4, 3.846}, {7.692, 8, 2.308}}},
           {"pieces that follow each other join",
            {{"a", 0, 5'000, w, 5'000}, {"b", 0, 5'000, w + 5'100, 5'000}},
            {},
            {{0, 0, 10}}},
           {"an empty piece adds nothing", {{"a", 7, 7, w, 100}, {"b", 0, 1'000, w, 1'000}}, {}, {{0, 0, 1}}}}) {
    auto runs = time_map(c.pieces, w, c.anchors);
    ASSERT_EQ(runs.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      // The expected values are rounded to three decimals, hence the tolerance.
      EXPECT_NEAR(runs[i].file_s, c.want[i].file_s, 0.001) << c.name << " " << i;
      EXPECT_NEAR(runs[i].game_s, c.want[i].game_s, 0.001) << c.name << " " << i;
      EXPECT_NEAR(runs[i].dur_s, c.want[i].dur_s, 0.001) << c.name << " " << i;
    }
  }
}

TEST(ClipShown, AtMost32RunsAndSixtySeconds) {
  std::vector<FootagePiece> many;
  std::vector<recordings::Anchor> anchors;
  for (int i = 0; i < 40; ++i) {
    // Pieces one second long with half a second between them in game time: never merged.
    many.push_back({"a", 0, 1'000, 1'500LL * i, 1'000});
  }
  auto shown = clip_shown(many, 0, anchors, std::nullopt);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->time_map.size(), 32u);
  // Run 32 starts at 31 × 1.5 = 46.5 s and ends at 47.5 s. The eight pieces after it are dropped,
  // so without a given media length the sum is 32 runs of one second.
  EXPECT_DOUBLE_EQ(shown->end_s, 31 * 1.5 + 1);  // the 32nd run's end
  EXPECT_DOUBLE_EQ(shown->media_s, 32);
  // Here the media length is given. The end shown is held at 60 s, while the media length still
  // tells the full 75.
  auto long_one = clip_shown({{"a", 0, 75'000, 0, 75'000}}, 0, anchors, 75'000);
  ASSERT_TRUE(long_one);
  EXPECT_DOUBLE_EQ(long_one->end_s, 60);
  EXPECT_DOUBLE_EQ(long_one->media_s, 75);
  // Without pieces there is nothing to show, even though a media length is given.
  EXPECT_FALSE(clip_shown({}, 0, anchors, 1));
}

TEST(CutPlannedClip, PartialMarkTimingEventAndCutterErrors) {
  test::TempDir dir;
  // A hole of 600 ms inside the window marks the clip partial; one of 500 ms does not.
  for (auto [hole_ms, partial] : {std::pair{600, true}, std::pair{500, false}}) {
    auto r = test::synced_recording(dir.path());
    r.holes = {{1'010'000, 1'010'000 + hole_ms}};
    test::FakeCutter cut;
    log::Capture logs;
    auto clip = cut_planned_clip(r, "77-100", 1'010'000, 1'020'000, test::span_at(10, 20), dir / "clips", cut.cutter());
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->partial, partial) << hole_ms;
    EXPECT_EQ(clip->path, (dir / "clips" / "77-100.mp4").string());
    EXPECT_EQ(clip->size, 4u);
    ASSERT_TRUE(clip->shown);
    // The wall time 1,010,000 less the recording's offset of 1,000,000 is 10 s of game time.
    EXPECT_DOUBLE_EQ(clip->shown->start_s, 10);
    EXPECT_EQ(logs.named("clip timing").size(), 1u);
    // The cutter gets positions within the segment file, not wall times.
    EXPECT_EQ(cut.inputs.at(0), (std::vector<media::CutPiece>{{r.segments[0].path, 10'000, 20'000}}));
  }
  auto r = test::synced_recording(dir.path());
  test::FakeCutter failing;
  // The cutter's own message has to come through unchanged as the clip's error, with no timing
  // event logged for a cut that did not happen.
  failing.answer = [](const std::filesystem::path&) { return std::unexpected(std::string("no footage for this moment")); };
  log::Capture logs;
  auto clip = cut_planned_clip(r, "77-1", 0, 1, test::span_at(0, 1), dir / "clips", failing.cutter());
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error(), "no footage for this moment");
  EXPECT_TRUE(logs.named("clip timing").empty());
}

}  // namespace
}  // namespace tvl::clips
