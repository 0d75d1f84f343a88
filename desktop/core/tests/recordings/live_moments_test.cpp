/*
 * Feeds hand-made polls to observe_live_poll and checks when a LiveTrack starts a game, keeps it
 * or hands it back as finished. The track carries its state from one poll to the next, so the
 * order of the polls is part of each case. The later tests turn the game's event list into moments
 * for one player with read_live_moments, add champions with tag_moments, and merge lists of
 * anchors and pairs.
 */
#include "recordings/live_moments.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::recordings {
namespace {

using json::Json;

// On a fresh track this poll starts the game, with or without a game time. Tests change single
// members from here. On a running game, a poll without a time counts as a missed one.
LivePoll in_game(std::uint64_t game, std::optional<double> time, std::int64_t wall = 1'000'000) {
  LivePoll p;
  p.session = LiveSession{game, 420};
  p.game_time = time;
  p.phase = "InProgress";
  p.wall_ms = wall;
  p.recording = true;
  return p;
}

bool started(const TrackStep& s) { return std::holds_alternative<TrackStarted>(s); }
bool finished(const TrackStep& s) { return std::holds_alternative<FinishedGame>(s); }
// An empty step means that the poll neither started nor ended a game.
bool nothing(const TrackStep& s) { return std::holds_alternative<std::monostate>(s); }

TEST(LiveTrack, StartRules) {
  struct Case {
    std::string phase;
    std::uint64_t queue;
    bool session, time, replays;
    bool starts;
  };
  // InProgress starts without a game time too, but needs a session and an accepted queue: 420 and
  // 440 pass, 450 does not. WatchInProgress needs both replays switched on and a game time.
  // Reconnect starts nothing.
  for (auto c : {Case{"InProgress", 420, true, true, false, true}, Case{"InProgress", 440, true, false, false, true},
                 Case{"InProgress", 450, true, true, false, false}, Case{"InProgress", 420, false, true, false, false},
                 Case{"Reconnect", 420, true, true, false, false}, Case{"WatchInProgress", 420, true, true, false, false},
                 Case{"WatchInProgress", 420, true, true, true, true}, Case{"WatchInProgress", 420, true, false, true, false}}) {
    LiveTrack t;
    auto p = in_game(7, c.time ? std::optional(10.0) : std::nullopt);
    p.phase = c.phase;
    p.session->queue_id = c.queue;
    // Comes after the queue id is set, since that assignment needs the session to be there.
    if (!c.session) p.session.reset();
    p.replays = c.replays;
    EXPECT_EQ(started(observe_live_poll(t, p)), c.starts) << c.phase << " " << c.queue << " " << c.time;
  }
}

TEST(LiveTrack, EndedGameStartsAgainOnlyWithAGameTime) {
  LiveTrack t;
  ASSERT_TRUE(started(observe_live_poll(t, in_game(7, 10.0))));
  auto left = in_game(7, std::nullopt);
  left.phase = "EndOfGame";
  ASSERT_TRUE(finished(observe_live_poll(t, left)));  // the member left it, the game runs on
  // The remembered id is what blocks the next poll: without a game time, game 7 would start on a
  // fresh track but is ignored here. With a time it starts anew, and its moments begin empty.
  EXPECT_EQ(t.last_ended, 7u);
  EXPECT_TRUE(nothing(observe_live_poll(t, in_game(7, std::nullopt))));
  EXPECT_TRUE(started(observe_live_poll(t, in_game(7, 21.0))));
  EXPECT_TRUE(t.game->moments.empty());
}

// The game's own "GameEnd" ends it for good while the client stays in it (the end screen still
// answers with a game time); once the client has left, the same id may start again.
TEST(LiveTrack, GameOverStaysOverUntilTheClientLeavesIt) {
  LiveTrack t;
  ASSERT_TRUE(started(observe_live_poll(t, in_game(7, 10.0))));
  auto end = in_game(7, 20.0);
  end.events = Json::parse(R"({"Events":[{"EventName":"GameEnd","EventTime":20}]})");
  ASSERT_TRUE(finished(observe_live_poll(t, end)));
  // Ten polls with times from 21 to 30 carry the same GameEnd event. A game time alone would
  // restart a game that was merely left, so this shows that a game over is held more firmly.
  for (double s = 21; s < 31; ++s) {
    auto screen = in_game(7, s);
    screen.events = end.events;
    EXPECT_TRUE(nothing(observe_live_poll(t, screen)));
  }
  EXPECT_TRUE(started(observe_live_poll(t, in_game(8, 1.0))));  // another game is no game over
  t = {};
  ASSERT_TRUE(started(observe_live_poll(t, in_game(7, 10.0))));
  ASSERT_TRUE(finished(observe_live_poll(t, end)));
  auto lobby = in_game(7, std::nullopt);
  lobby.phase = "Lobby";
  lobby.session.reset();
  // This poll, in the lobby and without a session, lifts the block, so game 7 may start again on
  // the next one.
  EXPECT_TRUE(nothing(observe_live_poll(t, lobby)));
  EXPECT_TRUE(started(observe_live_poll(t, in_game(7, 1.0))));
}

TEST(LiveTrack, PhasesKeepOrEndTheGame) {
  struct Case {
    std::string phase;
    bool replays;
    bool ends;
  };
  // Reconnect keeps a running game although it cannot start one, and an empty phase does not end
  // it either. WatchInProgress keeps it only with replays switched on.
  for (auto c : {Case{"Reconnect", false, false}, Case{"", false, false}, Case{"WatchInProgress", false, true},
                 Case{"WatchInProgress", true, false}, Case{"EndOfGame", false, true}}) {
    LiveTrack t;
    observe_live_poll(t, in_game(7, 10.0));
    auto p = in_game(7, 11.0);
    p.phase = c.phase;
    p.replays = c.replays;
    EXPECT_EQ(finished(observe_live_poll(t, p)), c.ends) << c.phase;
  }
  LiveTrack t;
  observe_live_poll(t, in_game(7, 10.0));
  // The step holds one outcome, so this poll reports the end of game 7 and not also a start of
  // game 8.
  EXPECT_TRUE(finished(observe_live_poll(t, in_game(8, 11.0))));  // another game in the session
}

TEST(LiveTrack, AnchorsOnlyWhenTheOffsetMovesBeyond50Ms) {
  LiveTrack t;
  log::Capture logs;
  // The offset is wall time less game time in milliseconds: 11000 - 10000 = 1000. The second poll
  // is only 30 away and adds no anchor. The third is 50 from the second poll but 80 from the
  // anchor, so it adds one: the comparison is with the last anchor, not the last poll.
  observe_live_poll(t, in_game(7, 10.0, 11'000));  // offset 1000
  observe_live_poll(t, in_game(7, 11.0, 12'030));  // 1030
  observe_live_poll(t, in_game(7, 12.0, 13'080));  // 1080
  EXPECT_EQ(t.game->anchors, (std::vector<Anchor>{{11'000, 1000}, {13'080, 1080}}));
  EXPECT_EQ(t.game->offset_ms, 1080);
  auto events = logs.named("game clock anchor game_id=7 wall_ms=11000 offset_ms=1000");
  EXPECT_EQ(events.size(), 1u);
}

TEST(LiveTrack, AGameTimeFarFromAnyGameKeepsTheOffsetAtTheLimit) {
  // The game's answer may give any finite time.
  LiveTrack t;
  // This time is -1.8e22 in milliseconds, far outside 64 bits, and converting such a double to an
  // integer is undefined in C++. Subtracting it gives a huge positive offset, held at INT64_MAX;
  // the opposite sign below ends at INT64_MIN.
  observe_live_poll(t, in_game(7, -1.8e19, 1'700'000'000'000));
  EXPECT_EQ(t.game->offset_ms, INT64_MAX);
  observe_live_poll(t, in_game(7, 1.8e19, -1'000));
  EXPECT_EQ(t.game->offset_ms, INT64_MIN);
}

TEST(LiveTrack, MissedGameTimesEndTheGame) {
  struct Case {
    bool clock_seen, process;
    int ends_at;  // poll number without a game time that ends it; 0: never within 200
  };
  // A running process buys more patience. Once a game time was seen, 4 misses end the game without
  // the process and 120 with it. If none was ever seen, it takes 60 without the process, and with
  // it the game outlasts all 200 polls.
  for (auto c : {Case{true, false, 4}, Case{true, true, 120}, Case{false, false, 60}, Case{false, true, 0}}) {
    LiveTrack t;
    auto first = in_game(7, c.clock_seen ? std::optional(10.0) : std::nullopt);
    first.process_running = !c.clock_seen;  // the start poll counts no miss
    observe_live_poll(t, first);
    int ended = 0;
    for (int i = 1; i <= 200 && !ended; ++i) {
      auto p = in_game(7, std::nullopt);
      p.process_running = c.process;
      if (finished(observe_live_poll(t, p))) ended = i;
    }
    EXPECT_EQ(ended, c.ends_at) << c.clock_seen << " " << c.process;
  }
}

Json event(std::string name, Json extra) {
  extra["EventName"] = name;
  return extra;
}

TEST(LiveMoments, KindsFromTheMembersPointOfView) {
  // Names match regardless of case, outer spaces and the part after #, so "Player#EUW" and "
  // player " are both PLAYER#BR1. Event 2 names the player as killer and victim and counts as a
  // death. Events 4 and 6 do not involve the player and are dropped. An id that is no integer,
  // 3.5, becomes -1 but keeps its moment. Times count from 0 to 86400 inclusive; a negative time
  // or one given as text drops the event.
  Json events = {{"Events", Json::array({
      event("ChampionKill", {{"EventID", 1}, {"EventTime", 10.5}, {"KillerName", "Player#EUW"}, {"VictimName", "Foe"}}),
      event("ChampionKill", {{"EventID", 2}, {"EventTime", 11}, {"KillerName", " player "}, {"VictimName", "PLAYER"}}),
      event("ChampionKill", {{"EventID", 3}, {"EventTime", 12}, {"KillerName", "Foe"}, {"VictimName", "Other"},
                             {"Assisters", {"x", "Player", 5}}}),
      event("ChampionKill", {{"EventID", 4}, {"EventTime", 13}, {"KillerName", "Foe"}, {"VictimName", "Other"}}),
      event("TurretKilled", {{"EventID", 5}, {"EventTime", 14}, {"KillerName", "Mate"}, {"Assisters", {"player"}}}),
      event("TurretKilled", {{"EventID", 6}, {"EventTime", 15}, {"KillerName", "Mate"}}),
      event("DragonKill", {{"EventID", 3.5}, {"EventTime", 0}, {"KillerName", "player"}}),
      event("ChampionKill", {{"EventID", 8}, {"EventTime", -1}, {"KillerName", "player"}}),
      event("ChampionKill", {{"EventID", 9}, {"EventTime", "12"}, {"KillerName", "player"}}),
      event("ChampionKill", {{"EventID", 10}, {"EventTime", 16}, {"KillerName", "Pläyer"}}),
      event("ChampionKill", {{"EventID", 11}, {"EventTime", 86'400}, {"KillerName", "player"}}),  // a day in
      event("ChampionKill", {{"EventID", 12}, {"EventTime", 86'401}, {"KillerName", "player"}}),  // past a day
      event("ChampionKill", {{"EventID", 13}, {"EventTime", 1e300}, {"KillerName", "player"}}),
      "not an object"})}};
  auto moments = read_live_moments(events, "PLAYER#BR1");
  std::vector<std::pair<std::int64_t, MomentKind>> got;
  for (const auto& m : moments) got.emplace_back(m.id, m.kind);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, MomentKind>>{{1, MomentKind::Kill},
                                                                    {2, MomentKind::Death},
                                                                    {3, MomentKind::Assist},
                                                                    {5, MomentKind::Objective},
                                                                    {-1, MomentKind::Objective},
                                                                    {11, MomentKind::Kill}}));
  // Killer and victim come first, then the assisters, spelled as the game gave them. The number 5
  // among the assisters is skipped because it is not text.
  EXPECT_EQ(moments[2].names, (std::vector<std::string>{"Foe", "Other", "x", "Player"}));
  EXPECT_EQ(moments[4].t, 0.0);
}

TEST(LiveMoments, UnhandledNamesAreWarnedOnceAndCapped) {
  log::Capture logs;
  Json events = {{"Events", Json::array({event("Lorem", {{"EventTime", 1}})})}};
  // One warning for three calls means that the names already reported are remembered between
  // calls.
  for (int i = 0; i < 3; ++i) read_live_moments(events, "p");
  EXPECT_EQ(logs.named("Live Client event name not handled by the moments").size(), 1u);

  Json many = {{"Events", Json::array()}};
  for (std::size_t i = 0; i < kMaxUnhandledNames + 50; ++i) many["Events"].push_back(event("Odd" + std::to_string(i), {}));
  read_live_moments(many, "p");
  // The capture is still the one from above, so the warning for Lorem is in this count too, and
  // the total must stay within the cap.
  EXPECT_LE(logs.named("Live Client event name not handled by the moments").size(), kMaxUnhandledNames);
}

TEST(LiveMoments, UnreadableEventListEmptiesTheMoments) {
  LiveTrack t;
  auto p = in_game(7, 10.0);
  p.player_name = "player";
  p.events = Json{{"Events", {event("ChampionKill", {{"EventTime", 5}, {"KillerName", "player"}})}}};
  observe_live_poll(t, p);
  EXPECT_EQ(t.game->moments.size(), 1u);
  // An array has no Events member. The moments found by the poll before are cleared, not kept.
  p.events = Json::array();
  observe_live_poll(t, p);
  EXPECT_TRUE(t.game->moments.empty());
}

TEST(LiveMoments, ChampionsFromThePlayerList) {
  const league::PlayerMap players{{"player", "Lux"}, {"foe", "Zed"}};
  // Lookup uses the plain lower-case name, so "Foe" finds foe and "player#BR1" finds player.
  // Champions follow the order of the names, Zed before Lux. Ghost is not in the list and is left
  // out, which leaves the second record without champions but does not drop it.
  auto recs = tag_moments({{"ChampionKill", {"Foe", "player#BR1", "Ghost"}, 4, 12.5, MomentKind::Kill},
                           {"ChampionKill", {"Ghost"}, 5, 13, MomentKind::Death}},
                          players);
  EXPECT_EQ(recs, (std::vector<MomentRec>{{12.5, "ChampionKill", "kill", {"Zed", "Lux"}},
                                          {13, "ChampionKill", "death", {}}}));
}

TEST(LiveMoments, ListMerges) {
  // The new list takes over from its first time on: 10 and 20 lie before 25 and stay, while 30 is
  // replaced. An empty new list leaves the old one whole.
  EXPECT_EQ(splice_anchors({{10, 1}, {20, 2}, {30, 3}}, {{25, 4}, {40, 5}}),
            (std::vector<Anchor>{{10, 1}, {20, 2}, {25, 4}, {40, 5}}));
  EXPECT_EQ(splice_anchors({{10, 1}}, {}), (std::vector<Anchor>{{10, 1}}));
  // The joined pairs come out sorted, and {1, 2}, which is in both lists, appears once.
  EXPECT_EQ(concat_pairs({{5, 9}, {1, 2}}, {{1, 2}, {3, 4}}), (std::vector<Pair>{{1, 2}, {3, 4}, {5, 9}}));
}

}  // namespace
}  // namespace tvl::recordings
