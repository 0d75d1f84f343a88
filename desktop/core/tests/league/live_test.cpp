/*
 * Feeds a tracker one observation after another and checks which game it believes is running. An
 * observation either carries a game time, a hit, or lacks one, a miss. The tracker keeps the
 * current session, the number of misses in a row and whether the game has been declared over, so
 * the order of steps matters. Each row of the table is such a sequence with the session expected
 * after every step.
 */
#include "league/live.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <cmath>
#include <limits>

namespace tvl::league {
namespace {

// Times are in seconds: t counts from the start of the game, now is the clock it was read at.
LiveObservation hit(double t, std::int64_t now, std::optional<std::int64_t> queue = {},
                    std::optional<std::string> champion = {}) {
  return {t, queue, "InProgress", now, std::move(champion), false};
}
LiveObservation miss(std::int64_t now, std::string phase = "InProgress") { return {{}, {}, std::move(phase), now, {}, false}; }
LiveObservation ended(double t, std::int64_t now) { return {t, {}, "InProgress", now, {}, true}; }

LiveSession idle() { return {}; }
// The start is the clock minus the rounded game time, so hit(10, 100) leads to game(90).
LiveSession game(std::int64_t started, std::optional<std::int64_t> queue = {}, std::string champion = {}) {
  return {LiveGame{queue, std::move(champion), started}};
}

struct Step {
  LiveObservation obs;
  LiveSession want;
};
struct SequenceCase {
  std::string name;
  std::vector<Step> steps;
};
using test::PrintTo;

class Sequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, Steps) {
  // One tracker serves the whole sequence, as the miss count and the hold after an end carry over
  // between steps.
  LiveTracker tracker;
  int i = 0;
  for (const auto& s : GetParam().steps) {
    EXPECT_EQ(live_session_step(tracker, s.obs), s.want) << "step " << i;
    // The returned session and the stored one must agree after every step.
    EXPECT_EQ(tracker.session, s.want) << "step " << i;
    ++i;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first hit fixes the start: 125.4 rounds to 125, and 500 - 125 = 375. The later hit would
// give 399 but does not move it. A huge time is capped at the 64-bit maximum, so the subtraction
// cannot overflow. Misses end a game only at the fourth in a row, whereas a phase such as "Lobby"
// or "Reconnect" ends it at once. After a declared end further hits are ignored until a different,
// non-empty phase is seen; otherwise the finished game would start again.
INSTANTIATE_TEST_SUITE_P(
    Table, Sequence,
    testing::Values(
        SequenceCase{"start rounds the game time", {{hit(125.4, 500), game(375)}, {hit(300.9, 700), game(375)}}},
        SequenceCase{"half rounds away from zero", {{hit(0.5, 500), game(499)}}},
        SequenceCase{"negative and NaN count as zero", {{hit(-3, 500), game(500)}, {miss(1, "Lobby"), idle()}, {hit(kNaN, 600), game(600)}}},
        SequenceCase{"huge game time saturates", {{hit(1e300, 0), game(-std::numeric_limits<std::int64_t>::max())}}},
        SequenceCase{"three misses tolerated, the fourth ends",
                     {{hit(10, 100), game(90)},
                      {miss(101), game(90)},
                      {miss(102), game(90)},
                      {miss(103), game(90)},
                      {miss(104), idle()}}},
        SequenceCase{"a hit resets the misses",
                     {{hit(10, 100), game(90)},
                      {miss(101), game(90)},
                      {miss(102), game(90)},
                      {miss(103), game(90)},
                      {hit(14, 104), game(90)},
                      {miss(105), game(90)},
                      {miss(106), game(90)},
                      {miss(107), game(90)},
                      {miss(108), idle()}}},
        SequenceCase{"idle and missing stays idle", {{miss(1), idle()}, {miss(2), idle()}, {miss(3, ""), idle()}}},
        SequenceCase{"empty phase with a game time is a miss",
                     {{{5.0, {}, "", 100, {}, false}, idle()}, {hit(5, 100), game(95)}, {{6.0, {}, "", 101, {}, false}, game(95)}}},
        SequenceCase{"end holds until another phase",
                     {{hit(10, 100), game(90)},
                      {ended(11, 101), idle()},
                      {hit(12, 102), idle()},
                      {miss(103, ""), idle()},
                      {hit(13, 104), idle()},
                      {miss(105, "Lobby"), idle()},
                      {hit(2, 200), game(198)}}},
        SequenceCase{"reconnect ends, a new session starts",
                     {{hit(10, 100, 420), game(90, 420)}, {miss(120, "Reconnect"), idle()}, {hit(25, 130), game(105)}}},
        SequenceCase{"queue only when positive",
                     {{hit(1, 10, -1), game(9)}, {hit(2, 11, 420), game(9, 420)}, {hit(3, 12, -1), game(9, 420)},
                      {hit(4, 13, 0), game(9, 420)}}},
        SequenceCase{"champion trimmed, blank keeps the old one",
                     {{hit(1, 10, {}, "  Ahri \t"), game(9, {}, "Ahri")},
                      {hit(2, 11, {}, "\xE2\x80\x83 "), game(9, {}, "Ahri")},
                      {hit(3, 12, {}, "Lux"), game(9, {}, "Lux")}}}),
    test::NameOfCase());

}  // namespace
}  // namespace tvl::league
