/*
 * Pins down the rules for talking to the League client that need no connection: which POST paths
 * may go out, which phases count as busy, how versions, matches and sessions are read, and how
 * errors are worded. Most tests run a table of inputs through one pure function, and they share no
 * state. JSON cases are parsed by j and then handed to the reading functions. Those drop a record
 * whose identity is unusable but fill in defaults for lesser fields.
 */
#include "league/lcu.hpp"

#include <gtest/gtest.h>

namespace tvl::league {
namespace {

// value() throws on bad JSON, so a typing error in a test's text cannot pass for an empty
// document.
json::Json j(std::string_view text) { return json::parse(text).value(); }

// The match is exact over the whole path. The id must be one or more digits, which rules out an
// empty id, "47a1" and "+4711", and nothing may follow the last word, be it a slash, a query or a
// space. Each action also belongs to its own path: "create" under rofls is refused.
TEST(Policy, PostAllowed) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"/lol-replays/v1/rofls/4711/download", true},
      {"/lol-replays/v2/metadata/4711/create", true},
      {"/lol-replays/v1/rofls//download", false},
      {"/lol-replays/v1/rofls/47a1/download", false},
      {"/lol-replays/v1/rofls/4711/download/", false},
      {"/lol-replays/v1/rofls/4711/download?x=1", false},
      {"/lol-replays/v2/metadata/+4711/create", false},
      {"/lol-replays/v2/metadata/4711/create ", false},
      {"/lol-replays/v1/rofls/4711/create", false},
      {"/lol-perks/v1/pages", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(post_allowed(c.path), c.allowed) << c.path;
}

// Names are compared exactly, so "inprogress" is not busy. An unknown or empty phase counts as not
// busy, and so do the phases after a game.
TEST(Phases, Busy) {
  for (std::string p : {"GameStart", "Reconnect", "InProgress", "ReadyCheck", "ChampSelect", "Matchmaking"})
    EXPECT_TRUE(phase_busy(p)) << p;
  for (std::string p : {"Lobby", "None", "EndOfGame", "PreEndOfGame", "WaitingForStats", "inprogress", "CHAMPSELECT", ""})
    EXPECT_FALSE(phase_busy(p)) << p;
}

TEST(Versions, PatchAndReplayName) {
  // Surrounding blanks and quotes are stripped before the first two number groups are taken, as
  // the version may arrive as a JSON text.
  EXPECT_EQ(patch_version(" \"14.23.645.1234\"\n"), "14.23");
  EXPECT_EQ(patch_version("14.3"), "14.3");
  EXPECT_EQ(patch_version("1423"), std::nullopt);
  EXPECT_EQ(patch_version("v14.23.1"), std::nullopt);
  EXPECT_EQ(patch_version(".23.1"), std::nullopt);
  // This id is above 2147483647, so it would not survive a signed 32-bit integer.
  EXPECT_EQ(rofl_file_name("BR1", 3012345678), "BR1-3012345678.rofl");
}

TEST(Records, MatchSummaryFromHistory) {
  auto answer = j(R"({"games":{"games":[
    {"gameId":11,"queueId":420,"platformId":"BR1","gameCreation":1700000000000,"gameDuration":1820,
     "gameType":"MATCHED_GAME","gameVersion":"14.23.645.1234"},
    {"gameId":12.5,"queueId":420,"platformId":"BR1"},
    {"gameId":13,"queueId":420},
    {"gameId":14,"queueId":440,"platformId":"BR1","gameDuration":"long"},
    {"gameId":9223372036854775808,"queueId":420,"platformId":"BR1"},
    {"gameId":15,"queueId":420,"platformId":"../../x"},
    {"gameId":16,"queueId":420,"platformId":"br1"},
    "not a record"
  ]}})");
  auto matches = matches_from_history(answer);
  // Two of the eight entries stay. Dropped are the fractional id, the missing platform, the id one
  // above the 64-bit signed maximum, the two malformed platforms and the plain text.
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0], (MatchSummary{11, 420, "BR1", 1700000000000, 1820, "MATCHED_GAME", "14.23.645.1234"}));
  // A length that is not a number costs the record only that field, which becomes 0 like the
  // absent ones.
  EXPECT_EQ(matches[1], (MatchSummary{14, 440, "BR1", 0, 0, "", ""}));
  EXPECT_TRUE(matches_from_history(j(R"({"games":[]})")).empty());
  EXPECT_EQ(find_by_game(matches, 14), matches[1]);
  EXPECT_EQ(find_by_game(matches, 15), std::nullopt);
}

// Two to ten characters, capitals and digits only, beginning with a letter. The id becomes part of
// the replay's file name, so separators and dots must not get through.
TEST(Records, PlatformIds) {
  for (std::string ok : {"BR1", "EUW1", "KR", "LA2", "PBE1", "ABCDEFGHIJ"}) EXPECT_TRUE(platform_id_valid(ok)) << ok;
  for (std::string bad : {"", "B", "1BR", "br1", "BR_1", "BR1/..", "..\\x", "ABCDEFGHIJK", "BR1\n", "BR 1"})
    EXPECT_FALSE(platform_id_valid(bad)) << bad;
}

// The game id decides: zero, a fraction or a missing one means no session. An unusable queue id,
// such as the text "420", keeps the session and is marked as -1.
TEST(Records, GameSession) {
  struct Case {
    std::string answer;
    std::optional<GameSession> want;
  };
  const Case cases[] = {
      {R"({"gameData":{"gameId":77,"queue":{"id":420}}})", GameSession{77, 420}},
      {R"({"gameData":{"gameId":77,"queue":{"id":"420"}}})", GameSession{77, -1}},
      {R"({"gameData":{"gameId":77}})", GameSession{77, -1}},
      {R"({"gameData":{"gameId":0,"queue":{"id":420}}})", std::nullopt},
      {R"({"gameData":{"gameId":7.5}})", std::nullopt},
      {R"({"gameData":"none"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(game_session_from(j(c.answer)), c.want) << c.answer;
}

// Counts outside 1..50 are moved to the nearer end, so 0 becomes 1 and 100 becomes 50.
TEST(Paths, RecentMatchesClamp) {
  const std::string prefix = "/lol-match-history/v1/products/lol/current-summoner/matches?begIndex=0&endIndex=";
  EXPECT_EQ(recent_matches_path(0), prefix + "1");
  EXPECT_EQ(recent_matches_path(20), prefix + "20");
  EXPECT_EQ(recent_matches_path(100), prefix + "50");
}

// The texts are compared in full, since they reach the search lines and the user as they are.
TEST(Errors, Texts) {
  struct Case {
    LcuError error;
    std::string text;
  };
  const Case cases[] = {
      {from_search(league::SearchFailure::NotRunning), "League client not running"},
      {from_search(league::SearchFailure::Elevated), "League client runs as administrator"},
      {from_search(league::SearchFailure::Starting), "League client is starting"},
      {from_search(league::SearchFailure::RiotClientOnly), "only the Riot Client is open"},
      {LcuError::http_status("/lol-gameflow/v1/session", 500), "LCU /lol-gameflow/v1/session answered HTTP 500"},
      {LcuError::transport("request timed out"), "LCU transport error: request timed out"},
      {LcuError::not_allowed("/lol-perks/v1/pages"), "POST /lol-perks/v1/pages is not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(lcu_error_text(c.error), c.text);
}

}  // namespace
}  // namespace tvl::league
