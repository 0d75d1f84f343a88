/*
 * Pins the rules that turn the client phase, the game process, live data and the clock into a
 * GameActivity of Free, Loading or InMatch. The table feeds sequences of calls through one gate,
 * because an answer can depend on what earlier calls saw. The single tests after it cover a call
 * while installing and a recording with no other sign of a game. The small predicates are tested
 * on their own, without a gate.
 */
#include "state/activity.hpp"
#include "support/case_name.hpp"

#include <gtest/gtest.h>

namespace tvl::state {
namespace {

constexpr std::int64_t t0 = 1'700'000'000;

// One call of the gate: what the caller sees at that moment and the answer expected.
struct Tick {
  std::int64_t at;  // seconds after t0
  const char* client;
  bool process;
  std::int64_t live_seen_at;  // absolute; 0 when the Live Client has not answered
  GameActivity expected;
};

// strong and installing hold for the whole case; what varies from call to call is in the ticks.
struct GateCase {
  const char* name;
  bool strong;
  bool installing;
  std::vector<Tick> ticks;
};
using tvl::test::PrintTo;

class GameActivityTable : public testing::TestWithParam<GateCase> {};

TEST_P(GameActivityTable, AnswersInOrder) {
  const auto& c = GetParam();
  // One gate serves all ticks of a case. With a fresh one per tick, the call at +241 s would be a
  // first sighting and answer Loading instead of InMatch.
  ActivityGate gate;
  for (const auto& t : c.ticks) {
    // t.at is relative and gets t0 added, while live_seen_at is passed as it stands. The fixed
    // false is the recording flag.
    ActivityInputs in{c.installing, t.client, false, t.live_seen_at, c.strong, t.process, t0 + t.at};
    EXPECT_EQ(decide_activity(gate, in), t.expected) << "at +" << t.at << " s";
  }
}

using A = GameActivity;
// The loading limit is inclusive: +240 s is still Loading, +241 s is InMatch. Once live data has
// ended the loading at +20 s, the call at +25 s stays InMatch although it carries none. In the
// "closed" case the Free answer at +301 s clears the start, so +400 s counts as a new game and is
// Loading again.
INSTANTIATE_TEST_SUITE_P(
    Gate, GameActivityTable,
    testing::Values(
        GateCase{"no game", true, false, {{0, "Lobby", false, 0, A::Free}}},
        GateCase{"weak pc is in a match at once", false, false, {{0, "InProgress", false, 0, A::InMatch}}},
        GateCase{"strong pc loads for 240 s",
                 true,
                 false,
                 {{0, "InProgress", false, 0, A::Loading},
                  {240, "InProgress", true, 0, A::Loading},
                  {241, "InProgress", true, 0, A::InMatch}}},
        GateCase{"live data ends the loading early",
                 true,
                 false,
                 {{0, "GameStart", true, 0, A::Loading},
                  {20, "InProgress", true, t0 + 15, A::InMatch},
                  {25, "InProgress", true, 0, A::InMatch}}},
        GateCase{"live data from an earlier game does not count",
                 true,
                 false,
                 {{0, "InProgress", false, t0 - 1, A::Loading}}},
        GateCase{"reconnect is a match", true, false, {{0, "Reconnect", false, 0, A::InMatch}}},
        GateCase{"closed until a call sees no game",
                 true,
                 false,
                 {{0, "InProgress", false, 0, A::Loading},
                  {300, "InProgress", false, 0, A::InMatch},
                  {301, "EndOfGame", false, 0, A::Free},
                  {400, "InProgress", false, 0, A::Loading}}},
        GateCase{"the game process alone is a game", true, false, {{0, "fechado", true, 0, A::Loading}}},
        GateCase{"installing an update is a match", true, true, {{0, "Lobby", false, 0, A::InMatch}}}),
    tvl::test::NameOfCase{});

TEST(GameActivity, InstallingLeavesTheGateAlone) {
  ActivityGate gate{t0, false};
  ActivityInputs in{true, "InProgress", false, 0, true, false, t0 + 5};
  EXPECT_EQ(decide_activity(gate, in), GameActivity::InMatch);
  // An install answers InMatch without touching the gate, so a loading that began at t0 keeps its
  // start.
  EXPECT_EQ(gate, (ActivityGate{t0, false}));
}

TEST(GameActivity, ARecordingCountsAsAGame) {
  ActivityGate gate;
  ActivityInputs in{false, "fechado", true, 0, true, false, t0};
  EXPECT_EQ(decide_activity(gate, in), GameActivity::Loading);
}

TEST(StrongPc, NeedsFiveThreadsAndEightGib) {
  EXPECT_TRUE(strong_pc(5, 8.0));
  EXPECT_FALSE(strong_pc(4, 32.0));
  // Both minimums must be met, and both are inclusive: many threads do not make up for 7.9 GiB.
  EXPECT_FALSE(strong_pc(16, 7.9));
  EXPECT_FALSE(strong_pc(0, 0));  // before the survey
}

TEST(InGame, AnyOfTheFourSigns) {
  EXPECT_FALSE(in_game_now(false, false, "Lobby", false));
  EXPECT_TRUE(in_game_now(true, false, "Lobby", false));
  EXPECT_TRUE(in_game_now(false, true, "Lobby", false));
  EXPECT_TRUE(in_game_now(false, false, "Reconnect", false));
  EXPECT_TRUE(in_game_now(false, false, "fechado", true));
  // Phases are compared with their case, unlike the process name below.
  EXPECT_FALSE(in_game_now(false, false, "inprogress", false));
}

TEST(UploadsAllowed, NeedsClipsOnNoGameAndAToken) {
  EXPECT_TRUE(uploads_allowed_now(true, false, true));
  EXPECT_FALSE(uploads_allowed_now(false, false, true));
  EXPECT_FALSE(uploads_allowed_now(true, true, true));
  EXPECT_FALSE(uploads_allowed_now(true, false, false));
}

TEST(GameProcessName, CaseIgnoredAndCutAtNul) {
  EXPECT_TRUE(is_game_process_name("League of Legends.exe"));
  EXPECT_TRUE(is_game_process_name("LEAGUE OF LEGENDS.EXE"));
  // The length 26 is 21 characters of name, the NUL and "junk". Without it the view would end at
  // the NUL and the cut would go untested.
  EXPECT_TRUE(is_game_process_name(std::string_view("league of legends.exe\0junk", 26)));
  EXPECT_FALSE(is_game_process_name("LeagueClient.exe"));
  EXPECT_FALSE(is_game_process_name("league of legends.exe.bak"));
}

}  // namespace
}  // namespace tvl::state
