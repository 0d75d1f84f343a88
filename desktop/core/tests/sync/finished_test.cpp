/*
 * Follows a ranked game through the tracker's three parts: observe moves it from playing to
 * waiting when it ends, settle takes it from waiting to settled, and a settled id cannot wait
 * again. Games that were never observed can enter waiting from the match history instead. The last
 * test checks that all three parts come back from the file.
 */
#include "sync/finished.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tvl::sync {
namespace {

// Takes the phase first because many cases set nothing else, whereas Observation itself begins
// with the session.
Observation look(std::optional<std::string> phase, std::optional<GamePair> session = std::nullopt,
                 bool running = false) {
  return {session, std::move(phase), running};
}

TEST(Finished, ObserveFollowsTheGame) {
  struct Case {
    const char* name;
    std::optional<GamePair> playing;
    Observation look;
    ObserveResult result;
    std::optional<GamePair> playing_after;
    bool waiting_added;
  };
  const GamePair ranked{5, 420}, other{6, 440}, normal{7, 400};
  // Queues 420 and 440 are followed to the waiting list, while a game of queue 400 is just
  // forgotten. With no phase to go by, the running flag decides whether the game goes on. A
  // different session ends the old game and starts the new one in a single look, so 5 is reported
  // as ended while 6 is already playing.
  for (const auto& c : {
           Case{"game_start_keeps", ranked, look("GameStart"), {}, ranked, false},
           Case{"reconnect_keeps", ranked, look("Reconnect"), {}, ranked, false},
           Case{"end_of_game_ends", ranked, look("EndOfGame"), {true, 5}, std::nullopt, true},
           Case{"normal_game_forgotten", normal, look("Lobby"), {}, std::nullopt, false},
           Case{"no_phase_running_keeps", ranked, look(std::nullopt, std::nullopt, true), {}, ranked, false},
           Case{"no_phase_gone_ends", ranked, look(std::nullopt), {true, 5}, std::nullopt, true},
           Case{"in_progress_starts", std::nullopt, look("InProgress", ranked), {}, ranked, false},
           Case{"in_progress_same", ranked, look("InProgress", ranked), {}, ranked, false},
           Case{"in_progress_without_session", ranked, look("InProgress"), {}, ranked, false},
           Case{"another_game_ends_the_old", ranked, look("InProgress", other), {true, 5}, other, true},
           Case{"another_after_normal", normal, look("InProgress", other), {}, other, false},
       }) {
    Finished f;
    f.playing = c.playing;
    EXPECT_EQ(f.observe(c.look, 1000), c.result) << c.name;
    EXPECT_EQ(f.playing, c.playing_after) << c.name;
    if (c.waiting_added) {
      ASSERT_EQ(f.waiting.size(), 1u) << c.name;
      // The fields are id, platform, since, tries and next_at: a game that ended at 1000 is first
      // due 10 seconds later, at 1010.
      EXPECT_EQ(f.waiting[0], (WaitingGame{5, "", 1000, 0, 1010})) << c.name;
    } else {
      EXPECT_TRUE(f.waiting.empty()) << c.name;
    }
  }
}

TEST(Finished, AddWaitingAndSettle) {
  Finished f;
  // Three ids are turned away: zero, one already waiting and, further down, one already settled.
  EXPECT_FALSE(f.add_waiting(0, "BR1", 1));
  EXPECT_TRUE(f.add_waiting(3, "BR1", 1));
  EXPECT_FALSE(f.add_waiting(3, "BR1", 1));
  f.settle(3);
  EXPECT_TRUE(f.waiting.empty());
  EXPECT_FALSE(f.add_waiting(3, "BR1", 1));
  // Settling the same id again must not list it twice, as the list is limited in length.
  f.settle(3);
  EXPECT_EQ(f.settled, std::vector<std::int64_t>{3});
  for (int i = 100; i < 160; ++i) f.settle(i);  // the 61st settled id drops the oldest
  EXPECT_EQ(f.settled.size(), 60u);
  EXPECT_EQ(f.settled.front(), 100);
}

TEST(Finished, AddFromHistory) {
  const std::int64_t now = 1'000'000, now_ms = now * 1000;
  // The base record qualifies, so each record changed below fails, or just passes, on the one
  // field it changes.
  auto rec = [&](std::int64_t id) {
    MatchSummary m = bare_summary(id, 420);
    m.platform_id = "BR1";
    m.game_type = "MATCHED_GAME";
    m.game_creation = now_ms - 1000;
    return m;
  };
  std::vector<MatchSummary> records;
  records.push_back(rec(1));
  records.back().game_creation = now_ms - 86'400'001;  // too old
  records.push_back(rec(2));
  records.back().platform_id.clear();
  records.push_back(rec(3));
  records.back().game_type = "CUSTOM_GAME";
  records.push_back(rec(4));  // listed by the site
  records.push_back(rec(5));
  records.back().game_creation = now_ms - 86'400'000;  // just in
  for (int id = 6; id <= 11; ++id) records.push_back(rec(id));
  Finished f;
  // Records 1 to 4 drop out for age, missing platform, game type and being listed already. Of the
  // seven left, 5 to 11, one call takes only the first five.
  EXPECT_EQ(f.add_from_history(records, {4}, now_ms, now), (std::vector<std::int64_t>{5, 6, 7, 8, 9}));
  // since is set 10 seconds back, so the usual first delay has already passed and the game is due
  // now.
  EXPECT_EQ(f.waiting[0], (WaitingGame{5, "BR1", now - 10, 0, now}));
}

TEST(Finished, FileRoundTripAndLenientReading) {
  tvl::test::TempDir dir;
  Finished f;
  f.playing = GamePair{9, 440};
  f.add_waiting(4, "", 10);
  f.settle(2);
  auto file = dir / "finished.json";
  ASSERT_TRUE(save_finished(f, file));
  EXPECT_EQ(tvl::test::TempDir::read(file),
            "{\n  \"playing\": [\n    9,\n    440\n  ],\n  \"waiting\": [\n    {\n      \"gameId\": 4,\n"
            "      \"platformId\": \"\",\n      \"since\": 10,\n      \"tries\": 0,\n      \"nextAt\": 20\n    }\n"
            "  ],\n  \"settled\": [\n    2\n  ]\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "finished.tmp"));
  EXPECT_EQ(load_finished(file), f);

  struct Case {
    const char* text;
    bool empty;
  };
  // One bad part empties the whole result: a waiting entry without tries, a repeated key, text
  // after the object or a pair with one number. Unknown keys do no harm, either at the top or
  // inside an entry.
  for (auto c : {Case{R"({"waiting":[{"gameId":4,"since":1,"nextAt":2}]})", true},
                 Case{R"({"waiting":[{"gameId":4,"since":1,"tries":0,"nextAt":2,"x":1}],"y":2})", false},
                 Case{R"({"settled":[1],"settled":[2]})", true}, Case{R"({} x)", true},
                 Case{R"({"playing":[1]})", true}}) {
    auto loaded = load_finished(dir.write("f.json", c.text));
    EXPECT_EQ(loaded == Finished{}, c.empty) << c.text;
  }
}

}  // namespace
}  // namespace tvl::sync
