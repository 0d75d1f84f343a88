/*
 * Checks how the game's player list is turned into a map from name to champion, and how the end of
 * a game is read from its event list.
 */
#include "league/live_documents.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tvl::league {
namespace {

// Keys are trimmed, cut at '#' and lowercased. "PLAYER" therefore replaces "Player", and the later
// Lux wins over Ahri. A name of the wrong type falls back to summonerName, while entries without a
// name or champion are skipped.
TEST(LiveDocuments, PlayersByTheirNamesKey) {
  auto players = players_by_name(json::parse(R"([
    {"championName":"Ahri","riotIdGameName":"Player"},
    {"championName":"Zed","summonerName":"Foe#X"},
    {"championName":"Lux","riotIdGameName":"PLAYER"},
    {"championName":"","riotIdGameName":"Nobody"},
    {"riotIdGameName":"", "championName":"Vi"},
    {"riotIdGameName":7, "summonerName":" Me ", "championName":"Jinx"}, 7])")
                                     .value());
  EXPECT_EQ(players, (PlayerMap{{"player", "Lux"}, {"foe", "Zed"}, {"me", "Jinx"}}));
  // Lowercasing covers letters beyond ASCII.
  EXPECT_EQ(player_key("\xC3\x96lmez#BR1"), "\xC3\xB6lmez");
  EXPECT_EQ(player_key(" Me #BR1"), "me");
  EXPECT_EQ(players_by_name(json::parse(R"({"championName":"Ahri"})").value()), PlayerMap{});
}

// Case matters, odd entries are passed over, and a list outside the "Events" array does not count.
TEST(LiveDocuments, GameEndOnlyByItsExactName) {
  struct Case {
    std::string events;
    bool ended;
  };
  const Case cases[] = {
      {R"({"Events":[{"EventName":"GameStart"},{"EventName":"GameEnd","Result":"Win"}]})", true},
      {R"({"Events":[1,{"EventName":7},{"EventName":"gameend"}]})", false},
      {R"({"Events":{}})", false},
      {R"([{"EventName":"GameEnd"}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(game_ended(json::parse(c.events).value()), c.ended) << c.events;
}

}  // namespace
}  // namespace tvl::league
