// The in-game trim at the budget's edge, the strain step-down rule and the profile step-down.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "state/app.hpp"
#include "support/app_rig.hpp"
#include "tasks/recording_controls.hpp"
#include "capture/shared.hpp"
#include "support/case_name.hpp"

namespace tvl::tasks {
namespace {

using state::Settings;
using state::Status;

namespace fs = std::filesystem;
// Pins the rules that keep a recording within its disk budget and step it down when the game
// struggles. The trim tests fix the threshold, then push a folder past it and read back both the
// shared segment list and the disk. The strain and probe tests mostly feed bare numbers to the
// decision functions. The step-down test calls one function repeatedly, each call starting from
// the profile the last one left in the app.
constexpr std::uint64_t kGiB = 1'073'741'824;

struct ThresholdCase {
  const char* name;
  std::uint32_t budget_gb;
  std::uint64_t threshold;
};

class TrimThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// The budget is clamped to 2..20 GiB, then divided by ten before it is multiplied by eight. The
// order shows in the result: 8 GiB gives 858,993,459 * 8 = 6,871,947,672, one byte less than
// multiplying first would.
TEST_P(TrimThreshold, EightTenthsOfTheClampedBudget) {
  EXPECT_EQ(trim_threshold(GetParam().budget_gb), GetParam().threshold);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimThreshold,
                         ::testing::Values(ThresholdCase{"zero", 0, 2 * kGiB / 10 * 8},
                                           ThresholdCase{"one", 1, 2 * kGiB / 10 * 8},
                                           ThresholdCase{"two", 2, 2 * kGiB / 10 * 8},
                                           ThresholdCase{"eight", 8, 6'871'947'672},
                                           ThresholdCase{"above_twenty", 25, 20 * kGiB / 10 * 8}),
                         test::NameOfCase{});

void touch_file(const fs::path& file) { std::ofstream(file) << "x"; }

TEST(InGameTrim, AtTheEdgeOldFootageAwayFromMomentsGoesAndNothingOutsideTheTreeIsDeleted) {
  test::AppRig rig;
  rig.app->settings.with([](Settings& s) { s.segmentBudgetGb = 2; });
  auto folder = rig.dir.path() / "recordings" / "40";
  fs::create_directories(folder);
  auto filler = folder / "filler.bin";
  std::ofstream(filler).close();
  // Sixteen bytes short leaves room for the three one-byte segments: the folder totals the
  // threshold minus 13, so the first trim must not act.
  fs::resize_file(filler, trim_threshold(2) - 16);  // sparse: no real disk used

  const auto now = rig.loop.clock.unix_millis();
  auto outside = rig.dir.path() / "elsewhere.mp4";
  touch_file(outside);
  // A kill 80 s ago keeps what ended up to 35 s before it; "old" ended 300 s ago, "recent" 89 s
  // ago (too young), "near" 100 s ago (20 s before the kill).
  struct Seg {
    const char* file;
    std::int64_t end_ago_ms;
  };
  const std::vector<Seg> segs{{"old.mp4", 300'000}, {"recent.mp4", 89'000}, {"near.mp4", 100'000}};
  capture::RecorderShared shared;
  for (const auto& s : segs) {
    touch_file(folder / s.file);
    capture::add_closed_segment(shared, {(folder / s.file).string(), now - s.end_ago_ms - 20'000, now - s.end_ago_ms});
  }
  // Old enough to go, but its file lies outside the recordings folder: the entry leaves the list
  // while the file stays.
  capture::add_closed_segment(shared, {outside.string(), now - 320'000, now - 300'000});
  recordings::TrackedGame game;
  game.offset_ms = now - 500'000;
  recordings::LiveMoment kill;
  // Seconds from the game's offset: 420 s after now - 500 s is 80 s ago. The protected span
  // reaches back to 115 s ago and so covers the end of near.mp4.
  kill.t = 420.0;  // wall: now - 80 s
  game.moments.push_back(kill);

  // Below the edge (the small files included): nothing goes.
  in_game_trim(rig.controls(), folder, shared, &game);
  EXPECT_EQ(shared.segments.get().size(), 4u);

  fs::resize_file(filler, trim_threshold(2));
  in_game_trim(rig.controls(), folder, shared, &game);
  auto left = shared.segments.get();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(fs::path(left[0].path).filename(), "recent.mp4");
  EXPECT_EQ(fs::path(left[1].path).filename(), "near.mp4");
  EXPECT_FALSE(fs::exists(folder / "old.mp4"));
  EXPECT_TRUE(fs::exists(folder / "recent.mp4"));
  EXPECT_TRUE(fs::exists(outside)) << "a listed path outside the recordings tree is never deleted";

  // Without a game, every old segment goes.
  in_game_trim(rig.controls(), folder, shared, nullptr);
  // The filler and two one-byte files still put the folder 2 bytes over the threshold, so this
  // call trims too. No kill protects near.mp4 now; recent.mp4 stays on its age alone.
  ASSERT_EQ(shared.segments.get().size(), 1u);
  EXPECT_EQ(fs::path(shared.segments.get()[0].path).filename(), "recent.mp4");
}

struct StepCase {
  const char* name;
  const char* quality;
  std::optional<double> fps;
  std::optional<double> repeats;
  bool stepped;
  bool due;
};

class StrainStep : public ::testing::TestWithParam<StepCase> {};

// A step is due when quality is auto, the game runs under 45 fps, more than a tenth of the frames
// repeat and no step was taken yet. Exactly 45 fps or exactly 0.1 is not enough, and a missing
// measurement means no step.
TEST_P(StrainStep, ManyRepeatsWhileTheGameRunsSlowStepDownOncePerGame) {
  const auto& c = GetParam();
  EXPECT_EQ(strain_step_due(c.quality, c.fps, c.repeats, c.stepped), c.due);
}

INSTANTIATE_TEST_SUITE_P(Cases, StrainStep,
                         ::testing::Values(StepCase{"strained", "auto", 44.9, 0.11, false, true},
                                           StepCase{"already_stepped", "auto", 30, 0.5, true, false},
                                           StepCase{"fixed_quality", "720p30", 30, 0.5, false, false},
                                           StepCase{"game_at_45", "auto", 45, 0.5, false, false},
                                           StepCase{"repeats_at_a_tenth", "auto", 30, 0.1, false, false},
                                           StepCase{"no_game_rate", "auto", std::nullopt, 0.5, false, false},
                                           StepCase{"no_repeats", "auto", 30, std::nullopt, false, false}),
                         test::NameOfCase{});

TEST(StepDown, AnotherAdapterFirstWithoutARestartThenLowerTiersThenNoVideo) {
  test::AppRig rig;
  capture::HardwareSurvey survey;
  survey.gpus = {capture::GpuInfo{"Big GPU", 8192, 0, true, false, false, capture::GpuVendor::Nvidia},
                 capture::GpuInfo{"Small GPU", 2048, 1, true, false, false, capture::GpuVendor::Intel}};
  rig.app->hardware.set(survey);
  rig.app->profile.set(capture::build_profile(survey.gpus[0], 2));

  auto first = step_down(rig.profile());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->restart) << "another adapter: the running capture goes on";
  EXPECT_EQ(rig.app->profile.get().adapter_index, 1u);
  EXPECT_EQ(rig.app->status.get().encoder, first->to);

  auto second = step_down(rig.profile());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->restart) << "a lower tier on the same adapter restarts the capture";
  EXPECT_EQ(rig.app->profile.get().tier, 3u);

  auto third = step_down(rig.profile());
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->restart);
  EXPECT_FALSE(rig.app->profile.get().video);
  EXPECT_EQ(third->to, capture::kNoVideoLabel);
  // With video off nothing lower is left, so a further call returns empty.
  EXPECT_FALSE(step_down(rig.profile()));
}

TEST(StrainWindow, RepeatsNeedFiftySecondsAndTheAppsOwnWorkEmptiesTheWindow) {
  capture::StrainWindow w;
  // One counter grows by 24 a second and the other by 30, so the repeats are 1 - 24/30 = 0.2.
  // Samples 0 to 49 span 49 s; the one at 50 s completes the window.
  for (int i = 0; i <= 49; ++i) capture::push_sample(w, i * 1000, i * 24, i * 30);
  EXPECT_FALSE(window_repeats(w)) << "49 s of samples";
  capture::push_sample(w, 50'000, 50 * 24, 50 * 30);
  ASSERT_TRUE(window_repeats(w));
  EXPECT_NEAR(*window_repeats(w), 0.2, 1e-9);

  test::AppRig rig;
  capture::RecorderShared shared;
  capture::OutcomeTracker outcome;
  RecordingControls controls;
  // This window is already full, so it is not emptied below for want of samples.
  controls.window = w;
  bool restart = false;
  rig.app->status.with([](Status& s) { s.work_count = 1; });
  strain_check(rig.controls(), controls, shared, 100, outcome, restart);
  EXPECT_TRUE(controls.window.samples.empty());
  EXPECT_FALSE(restart);
}

TEST(CostProbe, TheSignTestNeedsFiveCostsAllAboveTheEdge) {
  auto pairs = [](int above, int below) {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < above; ++i) out.emplace_back(0.010, 0.012);  // cost 1/6
    for (int i = 0; i < below; ++i) out.emplace_back(0.012, 0.012);  // cost 0
    return out;
  };
  // In a one-sided sign test five of five has p = 1/32 and passes, while four of five has 6/32 and
  // four of four 1/16, both too likely by chance. Seven of eight passes because a longer run can
  // bear one miss.
  EXPECT_TRUE(probe_shows_cost(pairs(5, 0)));
  EXPECT_FALSE(probe_shows_cost(pairs(4, 1)));
  EXPECT_FALSE(probe_shows_cost(pairs(4, 0)));
  EXPECT_TRUE(probe_shows_cost(pairs(7, 1)));  // p = 9/256
}

}  // namespace
}  // namespace tvl::tasks
