/*
 * Feeds hand-made game data to the drill scorers and checks what they conclude. A Runner takes one
 * LiveFrame per runner_tick, or nothing for a miss, starts once mode and setup fit, and returns
 * true when the run is over; drill_result, the live view and build_session then read the state it
 * has gathered. Combos are judged apart from it: judge_combo matches presses to steps and needs
 * casts to confirm them, which resource_casts can derive from samples.
 */
#include <gtest/gtest.h>

#include "drills/combo.hpp"
#include "drills/farm.hpp"
#include "drills/jungle.hpp"
#include "drills/report.hpp"
#include "drills/runner.hpp"
#include "support/case_name.hpp"

namespace tvl::drills {
namespace {

struct GainCase {
  const char* name;
  double amount;
  double game_time;
  unsigned value;
};
using test::PrintTo;

class LastHitValue : public testing::TestWithParam<GainCase> {};
TEST_P(LastHitValue, GoldBands) {
  const auto& c = GetParam();
  EXPECT_EQ(last_hit_value(c.amount, c.game_time), c.value);
}
// Between the bands lie gaps worth 0. 35 is a 21 and a 14 falling together, so it counts as two.
// The upper limit for a cannon grows with game time, which lets 70 count at 900 but not at 0, yet
// it stops growing: 79 is still refused at 6000.
INSTANTIATE_TEST_SUITE_P(Bands, LastHitValue,
                         testing::Values(GainCase{"melee 21", 21, 0, 1}, GainCase{"caster 14", 14, 0, 1},
                                         GainCase{"lower edge 12_5", 12.5, 0, 1}, GainCase{"gap 17", 17, 0, 0},
                                         GainCase{"two 35", 35, 0, 2}, GainCase{"two 27", 27, 0, 2},
                                         GainCase{"gap 32", 32, 0, 0}, GainCase{"cannon 60", 60, 0, 1},
                                         GainCase{"cannon 70 early", 70, 0, 0}, GainCase{"cannon 70 late", 70, 900, 1},
                                         GainCase{"cannon cap 79", 79, 6000, 0}),
                         test::NameOfCase{});

// Takes gold ahead of cs, while Sample holds them the other way round.
Sample at(std::int64_t w, double g, double gold, std::int64_t cs = 0, std::int64_t lvl = 1) {
  return Sample{w, g, cs, gold, lvl, std::nullopt, false};
}

TEST(JungleCamps, CloseGainsJoinSmallOnesDropLargeOnesAreSkipped) {
  // Passive gold: none (every step gains only the camp gold).
  std::vector<Sample> s = {at(0, 60, 0), at(1, 70, 20), at(2, 72, 40), at(3, 75, 60), at(4, 90, 85),
                           at(5, 100, 335)};
  // The three gains of 20 at 70, 72 and 75 join into one camp of 60. The lone 25 at 90 is too
  // small to make a camp, and the 250 at 100 is too large to be one.
  auto camps = jungle_camps(s);
  ASSERT_EQ(camps.size(), 1u);
  EXPECT_EQ(camps[0].from, 70);
  EXPECT_EQ(camps[0].to, 75);
  EXPECT_EQ(camps[0].gold, 60);
  EXPECT_EQ(camps[0].jumps, 3u);
  EXPECT_EQ(json::write_compact(camp_json(camps[0])), R"({"from":70.0,"gold":60.0,"jumps":3,"to":75.0})");
}

// The id must be one that new_runner knows, because the result is dereferenced even after a failed
// EXPECT.
Runner started_runner(std::string id, json::Json params = json::Json::object(), double target = 0) {
  Armed a;
  a.drillId = std::move(id);
  a.title = "t";
  a.params = std::move(params);
  a.target.value = target;
  auto r = new_runner(a);
  EXPECT_TRUE(r);
  return *r;
}

LiveFrame frame(double g, double gold = 0, std::int64_t lvl = 1, std::int64_t cs = 0) {
  LiveFrame f;
  f.gameMode = "PRACTICETOOL";
  f.gameTime = g;
  f.currentGold = gold;
  f.level = lvl;
  f.creepScore = cs;
  return f;
}

TEST(JungleResult, SixCampsGiveTheClearTimeFromTheSixth) {
  auto r = started_runner("jungle-clear", json::Json::object(), 125);
  double gold = 0;
  std::int64_t w = 0;
  EXPECT_FALSE(runner_tick(r, 1000, frame(10, gold)));
  // The camps are 24 seconds of game time apart, too far to join, and fall at 20, 44 and so on up
  // to 140. The clear time is 140 - 55 = 85, within the target of 125.
  for (int camp = 0; camp < 6; ++camp) {
    gold += 50;
    w += 1000;
    bool over = runner_tick(r, 1000 + w, frame(20.0 + camp * 24, gold));
    EXPECT_EQ(over, camp == 5);
  }
  auto result = drill_result(r);
  EXPECT_EQ(result["kind"], "jungle");
  EXPECT_EQ(result["clearS"], 140.0 - 55);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["camps"].size(), 6u);
}

TEST(RunnerTick, WaitsForPracticeToolAndSetupThenStartsAndEndsByMisses) {
  auto r = started_runner("lvl3-race", json::Json{{"setup", {{"level", 3}, {"items", {1055, 2003}}}}});
  auto other = frame(1);
  other.gameMode = "CLASSIC";
  // A frame from another game mode clears the misses but does not start the run.
  r.misses = 3;
  EXPECT_FALSE(runner_tick(r, 100, other));
  EXPECT_EQ(r.misses, 0u);
  EXPECT_FALSE(r.started);
  auto f = frame(2, 0, 1);
  f.items = {1055};
  EXPECT_FALSE(runner_tick(r, 200, f));
  EXPECT_EQ(r.missing, (std::vector<std::string>{"level 3", "item 2003"}));
  EXPECT_EQ(json::write_compact(live_view_json(runner_live_view(r))), R"({"state":"setup","missing":["level 3","item 2003"]})");
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(runner_tick(r, 300, std::nullopt));  // not started: misses never end it
  f.level = 3;
  f.items = {1055, 2003};
  EXPECT_TRUE(runner_tick(r, 400, f));  // starts, and level 3 ends the race at once
  EXPECT_EQ(r.startedAtMs, 400);
  // Once started, a run ends at the eighth miss in a row. The frame between the two loops sets the
  // count back to zero; without that, the first miss of the second loop would already end it.
  auto r2 = started_runner("last-hit-5");
  runner_tick(r2, 0, frame(10));
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(runner_tick(r2, 100, std::nullopt));
  EXPECT_FALSE(runner_tick(r2, 100, frame(11)));
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(runner_tick(r2, 100, std::nullopt));
  EXPECT_TRUE(runner_tick(r2, 100, std::nullopt));
  EXPECT_TRUE(r2.done);
  EXPECT_FALSE(new_runner(Armed{std::nullopt, "unknown", "t", "", nullptr, {}, std::nullopt}));
}

TEST(FarmResult, CountsLastHitsAtTheLengthAndChecksConsistency) {
  auto r = started_runner("last-hit-5", json::Json{{"minutes", 5}}, 2);
  // Passive 2 gold/s at one sample a second; three melee kills of 21 gold.
  double gold = 0;
  std::int64_t t = 0;
  // Moves the wall clock and the game clock on by one second each, so the speed comes out as 1.0.
  auto step = [&](double extra, std::int64_t cs) {
    gold += 2 + extra;
    t += 1000;
    return runner_tick(r, t, frame(296 + t / 1000.0, gold, 1, cs));
  };
  EXPECT_FALSE(runner_tick(r, 0, frame(296, 0)));
  EXPECT_FALSE(step(0, 0));
  EXPECT_FALSE(step(21, 0));
  EXPECT_FALSE(step(21, 0));
  EXPECT_TRUE(step(21, 0));  // game time 300
  // The frames report a creep score of 0 throughout, so the 3 comes from gold alone: each gain of
  // 23 less the passive 2 leaves 21, one last hit. The run ended at 5 * 60 = 300.
  auto result = drill_result(r);
  EXPECT_EQ(json::write_compact(result), R"({"T":300,"consistent":true,"cs":3,"kind":"farm","ok":true,"target":2.0})");
  EXPECT_EQ(json::write_compact(live_view_json(runner_live_view(r))), R"({"state":"done","headline":"3 CS","ok":true})");
  EXPECT_DOUBLE_EQ(drill_speed(r), 1.0);
}

// A negative count is not raised to one but treated like a missing one, which gives 10.
TEST(ComboRepTarget, ZeroCountsAsOneAndTheCapIsFifty) {
  EXPECT_EQ(rep_target(json::Json{{"reps", 0}}), 1u);
  EXPECT_EQ(rep_target(json::Json{{"reps", 80}}), 50u);
  EXPECT_EQ(rep_target(json::Json{{"reps", -3}}), 10u);
  EXPECT_EQ(rep_target(nullptr), 10u);
}

const std::vector<ComboStep> kSteps = {{Slot::Q, 0, false}, {Slot::W, 500, false}, {Slot::E, 800, true}, {Slot::R, 1000, false}};

// Gives each press a cast 100 later, so that the cases below turn on order and timing, not on
// confirmation.
std::vector<Cast> confirming(const std::vector<Input>& presses) {
  std::vector<Cast> out;
  for (const auto& p : presses) out.push_back({p.w + 100, p.k, CastVia::Screen});
  return out;
}

struct JudgeCase {
  const char* name;
  std::vector<Input> presses;
  std::vector<Rep> reps;
};

class JudgeCombo : public testing::TestWithParam<JudgeCase> {};
TEST_P(JudgeCombo, AttemptsAndOutcomes) {
  const auto& c = GetParam();
  EXPECT_EQ(judge_combo(kSteps, c.presses, confirming(c.presses)), c.reps);
}
// In "ok" the optional E is skipped and R is timed from W: 900 - 300 = 600, within its 1000. In
// "slow" W comes 700 after Q, over its 500, so the fault is at step 1. A wrong first press spoils
// the whole attempt: the Q, W, R after it make no second rep. A partial attempt names the next
// step not reached, even an optional one, hence 2 for E.
INSTANTIATE_TEST_SUITE_P(
    Examples, JudgeCombo,
    testing::Values(
        JudgeCase{"ok", {{0, Slot::Q}, {300, Slot::W}, {900, Slot::R}}, {{0, RepOutcome::Ok, {0, 300, 600}, std::nullopt, 900}}},
        JudgeCase{"slow", {{0, Slot::Q}, {700, Slot::W}, {900, Slot::R}}, {{0, RepOutcome::Slow, {0, 700}, 1u, 0}}},
        JudgeCase{"order", {{0, Slot::W}, {100, Slot::Q}, {200, Slot::W}, {300, Slot::R}}, {{0, RepOutcome::Order, {}, 0u, 0}}},
        JudgeCase{"partial", {{0, Slot::Q}, {200, Slot::W}}, {{0, RepOutcome::Partial, {0, 200}, 2u, 200}}},
        JudgeCase{"two partial attempts", {{0, Slot::Q}, {5000, Slot::Q}},
                  {{0, RepOutcome::Partial, {0}, 1u, 0}, {5000, RepOutcome::Partial, {0}, 1u, 0}}},
        JudgeCase{"presses off the combo ignored", {{0, Slot::Q}, {100, Slot::D}, {300, Slot::W}, {900, Slot::R}},
                  {{0, RepOutcome::Ok, {0, 300, 600}, std::nullopt, 900}}}),
    test::NameOfCase{});

TEST(JudgeCombo, ConfirmationWindowAndResourceDrops) {
  std::vector<ComboStep> q = {{Slot::Q, 0, false}};
  std::vector<Input> press = {{1000, Slot::Q}};
  // A cast seen 50 before its press still confirms it; one 601 after comes too late.
  EXPECT_EQ(judge_combo(q, press, {{950, Slot::Q, CastVia::Screen}})[0].outcome, RepOutcome::Ok);
  EXPECT_EQ(judge_combo(q, press, {{1601, Slot::Q, CastVia::Screen}})[0].outcome, RepOutcome::Unconfirmed);
  EXPECT_EQ(judge_combo(q, press, {})[0].faultAt, std::nullopt);

  auto samples = [](double before, double after) {
    return std::vector<Sample>{{900, 1, 0, 0, 1, before, false}, {1200, 1, 0, 0, 1, after, false}};
  };
  // A drop of 20 makes a cast, stamped with the later sample at 1200, but a drop of 14 does not.
  // The press at 500 is too old for that sample, and D gets no cast from a drop.
  EXPECT_EQ(resource_casts({{700, Slot::Q}}, samples(300, 280)), (std::vector<Cast>{{1200, Slot::Q, CastVia::Resource}}));
  EXPECT_TRUE(resource_casts({{700, Slot::Q}}, samples(300, 286)).empty());
  EXPECT_TRUE(resource_casts({{500, Slot::Q}}, samples(300, 280)).empty());
  EXPECT_TRUE(resource_casts({{700, Slot::D}}, samples(300, 280)).empty());
}

TEST(RepSummary, MedianOfCleanSpans) {
  std::vector<Rep> reps = {{0, RepOutcome::Ok, {}, {}, 800}, {0, RepOutcome::Slow, {}, 1u, 5}, {0, RepOutcome::Ok, {}, {}, 1200}};
  // With two clean spans the median is the upper one, 1200, not their mean of 1000. The slow rep
  // is left out of it.
  EXPECT_EQ(json::write_compact(summary_json(rep_summary(reps))), R"({"medianSpanMs":1200,"ok":2,"reps":3})");
  EXPECT_EQ(json::write_compact(summary_json(rep_summary({}))), R"({"medianSpanMs":null,"ok":0,"reps":0})");
  EXPECT_EQ(json::write_compact(rep_json(reps[1])), R"({"faultAt":1,"gaps":[],"outcome":"slow","spanMs":5,"startW":0})");
}

TEST(LiveFrame, ReadsThePlayerByRiotIdWithDefaults) {
  auto all = json::parse(R"({"gameData":{"gameMode":"PRACTICETOOL","gameTime":12.5},
    "activePlayer":{"riotId":"Me#BR1","currentGold":500.5,"level":4,"championStats":{"resourceValue":300}},
    "allPlayers":[{"riotId":"Other#1","championName":"Zed"},
                  {"riotId":"Me#BR1","championName":"Ahri","scores":{"creepScore":7},"isDead":true,
                   "items":[{"itemID":1055},{"itemID":1.5},"x",{"itemID":2003}]}]})");
  ASSERT_TRUE(all);
  auto f = live_frame_from(*all);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->championName, "Ahri");
  EXPECT_EQ(f->creepScore, 7);
  EXPECT_TRUE(f->isDead);
  // The item with a fractional id and the entry that is no object are skipped without losing the
  // rest.
  EXPECT_EQ(f->items, (std::vector<std::int64_t>{1055, 2003}));
  EXPECT_EQ(f->level, 4);
  EXPECT_EQ(f->resourceValue, 300.0);
  EXPECT_FALSE(live_frame_from(json::Json{{"gameData", {{"gameMode", "X"}}}, {"activePlayer", {}}, {"allPlayers", {1}}}));
  EXPECT_FALSE(live_frame_from(json::Json{{"gameData", {{"gameMode", "X"}, {"gameTime", 1}}}, {"activePlayer", {}},
                                          {"allPlayers", json::Json::array()}}));
}

TEST(SessionReport, KeysInByteOrderAndOnlyCombosCarryInputs) {
  auto r = started_runner("last-hit-5");
  runner_tick(r, 5000, frame(1, 10));
  // Set by hand to show that a resource of zero is written as 0.0, not as null.
  r.samples.back().res = 0.0;
  auto s = build_session(r, "id-1", 9000, "America/Sao_Paulo");
  ASSERT_TRUE(s);
  auto text = json::write_compact(session_json(*s));
  EXPECT_TRUE(text.starts_with(R"({"appVersion":"0.1.45","armId":null,"champion":"","clientSessionId":"id-1","drillId":"last-hit-5",)"
                               R"("endedAt":9000,"gameMode":"PRACTICETOOL","params":{},"result":{)"))
      << text;
  EXPECT_NE(text.find(R"("samples":[{"cs":0,"dead":false,"g":1.0,"gold":10.0,"lvl":1,"res":0.0,"w":0}],"schema":"tvl-drill/1","speed":1.0,"startedAt":5000,"tz":"America/Sao_Paulo"})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("inputs"), std::string::npos);
  EXPECT_EQ(text.find("casts"), std::string::npos);
  // This runner never had a tick, so there is no started run to report.
  EXPECT_FALSE(build_session(started_runner("combo"), "id", 0, "tz"));
}

}  // namespace
}  // namespace tvl::drills
