// The tolerant reading of the client's champion-select session: the value rules, the positions,
// the member's own cell with its lock rules, the enemy lists and the open action.
#include <gtest/gtest.h>

#include "champ_select/session.hpp"
#include "support/case_name.hpp"

namespace tvl::champ_select {
namespace {

using json::Json;
using test::PrintTo;

// Takes the value straight out of the parse result, so the document literals in these tests have
// to be valid JSON.
Json parsed(std::string_view text) { return json::parse(text).value(); }

// One document with what three readers must make of the same member "v". number_at has no field of
// its own, because its result follows from integer.
struct ValueCase {
  const char* name;
  const char* doc;  // {"v": ...}
  // Empty means int_at finds no integer; number_at must then give 0, so through number_at alone a
  // missing value and a real 0 look the same.
  std::optional<std::int64_t> integer;
  bool flag;
  const char* text;
};

class ReadingRules : public testing::TestWithParam<ValueCase> {};

TEST_P(ReadingRules, IntegerFlagAndText) {
  const auto& c = GetParam();
  const Json doc = parsed(c.doc);
  EXPECT_EQ(int_at(doc, "v"), c.integer);
  EXPECT_EQ(number_at(doc, "v"), c.integer.value_or(0));
  EXPECT_EQ(flag_at(doc, "v"), c.flag);
  EXPECT_EQ(text_at(doc, "v"), c.text);
}

// An integer counts only when written as one and when it fits 64 signed bits: 103.0 and 1e3 are
// whole in value yet read as absent, and 9223372036854775808 is one past INT64_MAX. Nothing is
// converted between kinds, so "12" stays text, "true" in quotes is no flag and neither is 1. A
// root that is an array reads like an object without the member.
INSTANTIATE_TEST_SUITE_P(Values, ReadingRules,
                         testing::Values(ValueCase{"whole", R"({"v":103})", 103, false, ""},
                                         ValueCase{"negative kept", R"({"v":-5})", -5, false, ""},
                                         ValueCase{"fraction form", R"({"v":103.0})", std::nullopt, false, ""},
                                         ValueCase{"exponent", R"({"v":1e3})", std::nullopt, false, ""},
                                         ValueCase{"two to the 63", R"({"v":9223372036854775808})", std::nullopt, false, ""},
                                         ValueCase{"largest", R"({"v":9223372036854775807})", INT64_MAX, false, ""},
                                         ValueCase{"digits text", R"({"v":"12"})", std::nullopt, false, "12"},
                                         ValueCase{"true", R"({"v":true})", std::nullopt, true, ""},
                                         ValueCase{"text true", R"({"v":"true"})", std::nullopt, false, "true"},
                                         ValueCase{"one is no flag", R"({"v":1})", 1, false, ""},
                                         ValueCase{"null", R"({"v":null})", std::nullopt, false, ""},
                                         ValueCase{"missing", R"({})", std::nullopt, false, ""},
                                         ValueCase{"not an object", R"([1])", std::nullopt, false, ""}),
                         test::NameOfCase{});

TEST(ParsePosition, MapsTheClientsNamesToTheFivePositions) {
  // Case does not matter and short forms are widened, so "Mid" and "middle" both give MIDDLE. A
  // name outside the known set, such as "adc" or one with an accented letter, gives the empty
  // string and not a nearest match.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"top", "TOP"},       {"JUNGLE", "JUNGLE"}, {"Mid", "MIDDLE"},      {"MID", "MIDDLE"},  {"middle", "MIDDLE"},
      {"bot", "BOTTOM"},    {"Bottom", "BOTTOM"}, {"support", "UTILITY"}, {"utility", "UTILITY"},
      {"adc", ""},          {"", ""},             {"tôp", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_position(in), out) << in;
}

// The member in cell 2 with the given cell members and pick actions.
Json session_with(const std::string& cell, const std::string& actions) {
  // The cell text is spliced in after a comma, so it must hold at least one member and no comma of
  // its own at either end. Cell 1 carries the intent 55 as a decoy: a summary that took the wrong
  // cell would show it as the champion.
  return parsed(R"({"localPlayerCellId":2,"myTeam":[{"cellId":1,"championId":0,"championPickIntent":55},)"
                R"({"cellId":2,"assignedPosition":"mid","spell1Id":4,"spell2Id":14,)" +
                cell + R"(}],"actions":[)" + actions + "]}");
}

// The cell and actions texts are raw JSON pieces for session_with; champion and locked are what
// the summary must say about the member in cell 2.
struct LockCase {
  const char* name;
  std::string cell;
  std::string actions;
  std::int64_t champion;
  bool locked;
};

class LockRules : public testing::TestWithParam<LockCase> {};

TEST_P(LockRules, ChampionAndLock) {
  const auto& c = GetParam();
  auto s = session_summary(session_with(c.cell, c.actions));
  EXPECT_EQ(s.me.champion, c.champion);
  EXPECT_EQ(s.me.locked, c.locked);
  // Role and spells come from the fixed part of session_with, so they must hold in each case,
  // whatever the champion fields say.
  EXPECT_EQ(s.me.role, "MIDDLE");
  EXPECT_EQ(s.me.spell1, 4);
  EXPECT_EQ(s.me.spell2, 14);
}

// An intent fills in for championId 0 but never locks. A chosen champion is locked once the
// member's own pick is completed, or when the actions hold no pick of theirs at all, as in the
// ban-only case. A completed pick does not supply a champion by itself: with championId and intent
// both 0 the result stays 0 and unlocked. 103.0 follows the integer rule above and reads as
// absent.
INSTANTIATE_TEST_SUITE_P(
    Cells, LockRules,
    testing::Values(
        LockCase{"intent open", R"("championId":0,"championPickIntent":103)",
                 R"([{"actorCellId":2,"type":"pick","completed":false,"championId":103}])", 103, false},
        LockCase{"chosen not completed", R"("championId":103)",
                 R"([{"actorCellId":2,"type":"pick","completed":false,"championId":103}])", 103, false},
        LockCase{"chosen completed", R"("championId":103)",
                 R"([{"actorCellId":2,"type":"pick","completed":true,"championId":103}])", 103, true},
        LockCase{"chosen without own pick", R"("championId":103)",
                 R"([{"actorCellId":2,"type":"ban","completed":false,"championId":0}])", 103, true},
        LockCase{"completed but nothing chosen", R"("championId":0,"championPickIntent":0)",
                 R"([{"actorCellId":2,"type":"pick","completed":true,"championId":103}])", 0, false},
        LockCase{"float champion is absent", R"("championId":103.0)", R"([])", 0, false}),
    test::NameOfCase{});

TEST(SessionSummary, TeamsEnemiesAndTheOpenAction) {
  // The stray 7 among the actions and in theirTeam checks that entries of the wrong kind do not
  // stop the reading. Of the member's own three bans, 8.5 is not a whole id and 9 is already
  // completed, so 10 is the open one.
  auto s = session_summary(parsed(R"({
    "localPlayerCellId": 2, "isCustomGame": true,
    "myTeam": [{"cellId": 1, "championId": 0, "championPickIntent": 55}, {"cellId": 2, "championPickIntent": 103},
               {"cellId": 3, "championId": 86}],
    "theirTeam": [{"championId": 12, "assignedPosition": "top"}, {"championPickIntent": 12}, {}, 7],
    "actions": [7, [{"actorCellId": 5, "type": "pick", "isInProgress": true, "id": 1}],
                [{"actorCellId": 2, "type": "ban", "isInProgress": true, "id": 8.5},
                 {"actorCellId": 2, "type": "ban", "isInProgress": true, "completed": true, "id": 9},
                 {"actorCellId": 2, "type": "ban", "isInProgress": true, "id": 10}]]})"));
  // Cell 1 only has an intent and is left out, while the member's own intent 103 counts beside the
  // chosen 86.
  EXPECT_EQ(s.mine, (std::vector<std::int64_t>{103, 86})) << "another member's intent is never taken";
  EXPECT_EQ(s.theirs, (std::vector<std::int64_t>{12}));
  // enemies keeps one entry per cell, with 0 where no champion can be read, even for the empty
  // object and the 7. That keeps it in step with enemyRoles; theirs holds 12 once and no zeros.
  EXPECT_EQ(s.enemies, (std::vector<std::int64_t>{12, 12, 0, 0}));
  EXPECT_EQ(s.enemyRoles, (std::vector<std::string>{"TOP", "", "", ""}));
  // The next check dereferences the action, so the test has to stop here when there is none.
  ASSERT_TRUE(s.open);
  EXPECT_EQ(*s.open, (OpenAction{"ban", 10}));
  EXPECT_TRUE(s.custom);
}

TEST(SessionSummary, WithoutTheMembersCellOrNotAnObject) {
  // Without localPlayerCellId no cell can be matched to the member, so the intent 9 and the pick
  // by actor 2 are ignored. Chosen champions of the team still count, which leaves 5.
  auto s = session_summary(parsed(R"({"myTeam":[{"cellId":1,"championId":5},{"cellId":2,"championPickIntent":9}],
                                      "actions":[[{"actorCellId":2,"type":"pick","isInProgress":true,"id":3}]]})"));
  EXPECT_EQ(s.me, LocalCell{});
  EXPECT_EQ(s.mine, (std::vector<std::int64_t>{5}));
  EXPECT_FALSE(s.open);
  EXPECT_EQ(session_summary(parsed("[1,2]")), SessionSummary{});
}

TEST(ChampionAlias, TakesWholeIdsAndNonEmptyAliases) {
  // The id follows the same whole-number rule as the session, so 5.0 is refused, and so are an
  // empty alias and the entry with id -1. valid_alias also turns away an apostrophe and a name of
  // 33 characters.
  EXPECT_EQ(champion_alias(parsed(R"({"id":103,"alias":"Ahri","name":"x"})")), (std::pair<std::int64_t, std::string>{103, "Ahri"}));
  EXPECT_FALSE(champion_alias(parsed(R"({"id":-1,"alias":"None"})")));
  EXPECT_FALSE(champion_alias(parsed(R"({"id":5,"alias":""})")));
  EXPECT_FALSE(champion_alias(parsed(R"({"id":5.0,"alias":"X"})")));
  EXPECT_TRUE(valid_alias("MonkeyKing"));
  EXPECT_FALSE(valid_alias("Kai'Sa"));
  EXPECT_FALSE(valid_alias(std::string(33, 'a')));
}

}  // namespace
}  // namespace tvl::champ_select
