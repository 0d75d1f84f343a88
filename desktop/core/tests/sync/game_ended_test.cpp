/*
 * Runs report_game_ended against a host and a League client held in memory. One report updates the
 * tracker from the current phase, may add games from the match history, asks the site about games
 * that are due, and saves the tracker to finished.json. The tracker and last_check belong to the
 * rig, so several reports in one test build on each other as they would in a running application.
 */
#include "sync/game_ended.hpp"

#include <gtest/gtest.h>

#include "support/sync_fakes.hpp"
#include "log/log.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::sync {
namespace {

constexpr std::int64_t kEndedNow = 1'700'000'000;

// Answers from public fields that a test sets before the report, and records what it was asked and
// told. Its coroutines finish without waiting on anything.
class FakeHost : public GameEndedHost {
 public:
  bool signed_in_ = true;
  bool running = false;
  std::optional<json::Json> home;
  std::optional<std::string> platform = std::string("BR1");
  std::optional<std::string> platform_after_load;
  std::expected<api::GameEnded, api::ApiError> answer = api::GameEnded::Stored;
  std::vector<std::pair<std::int64_t, std::string>> asked, stored;
  int me_loads = 0;

  bool signed_in() override { return signed_in_; }
  bool game_process_running() override { return running; }
  std::optional<json::Json> home_data() override { return home; }
  std::optional<std::string> account_platform() override { return platform; }
  runtime::Task<void> load_me() override {
    ++me_loads;
    // Unset by default, so loading the profile then leaves the account without a platform.
    platform = platform_after_load;
    co_return;
  }
  runtime::Task<std::expected<api::GameEnded, api::ApiError>> game_ended(std::int64_t id, std::string p) override {
    asked.emplace_back(id, p);
    co_return answer;
  }
  runtime::Task<void> game_stored(std::int64_t id, std::string match_id) override {
    stored.emplace_back(id, std::move(match_id));
    co_return;
  }
};

struct EndedRig {
  tvl::test::Loop loop;
  tvl::test::TempDir dir;
  test::FakeClient client;
  FakeHost host;
  Finished tracker;
  std::int64_t last_check = 0;
  // Runs one report to its end, so a test can check the results straight after. With connected
  // false the call carries a null client, as when the League client is closed.
  void report(std::optional<std::string> phase, std::int64_t now = kEndedNow, bool connected = true) {
    GameEndedCall call{connected ? &client : nullptr, std::move(phase), dir / "finished.json", now};
    loop.run(report_game_ended(host, tracker, last_check, std::move(call)));
  }
};

TEST(GameEndedReport, ListedIdsAndBackOff) {
  auto home = json::parse(R"({"matches":[{"id":"BR1_123"},{"id":"123"},{"id":"BR1_x"},{"id":7},"x"]})").value();
  // The platform prefix is optional, and a repeated id is kept twice. "BR1_x", the number 7 and
  // the bare string are skipped without spoiling the rest.
  EXPECT_EQ(listed_match_ids(home), (std::vector<std::int64_t>{123, 123}));
  EXPECT_TRUE(listed_match_ids(json::Json::object()).empty());
  std::vector<std::int64_t> waits;
  // The wait doubles from 15 seconds and is capped at 300: five tries would give 480, so the cap
  // applies from there on.
  for (std::uint32_t t : {0, 1, 2, 3, 4, 5, 9}) waits.push_back(game_ended_backoff(t));
  EXPECT_EQ(waits, (std::vector<std::int64_t>{15, 30, 60, 120, 240, 300, 300}));
}

TEST(GameEndedReport, NewGameAfterARestartEndsTheOldOne) {
  EndedRig rig;
  rig.tracker.playing = GamePair{5, 420};  // from finished.json, the game before the restart
  rig.client.session = std::optional<GamePair>(GamePair{6, 420});
  log::Capture capture;
  rig.report("InProgress");
  EXPECT_EQ(rig.tracker.playing, (GamePair{6, 420}));
  ASSERT_EQ(rig.tracker.waiting.size(), 1u);
  EXPECT_EQ(rig.tracker.waiting[0].game_id, 5);
  EXPECT_EQ(capture.named("ranked game ended, asking the site to store it").size(), 1u);
  EXPECT_TRUE(rig.host.asked.empty());  // in a game: the site is not asked yet
  // The file is written even though the site was not asked, so game 5 is still waiting after
  // another restart.
  EXPECT_EQ(load_finished(rig.dir / "finished.json"), rig.tracker);
}

TEST(GameEndedReport, StoredGameIsSettledWithTheAccountPlatform) {
  EndedRig rig;
  // Added 20 seconds ago, so it came due 10 seconds ago. Its empty platform is filled from the
  // account, which gives the match id "BR1_7".
  rig.tracker.add_waiting(7, "", kEndedNow - 20);
  rig.report("EndOfGame");
  EXPECT_EQ(rig.host.asked, (std::vector<std::pair<std::int64_t, std::string>>{{7, "BR1"}}));
  EXPECT_EQ(rig.host.stored, (std::vector<std::pair<std::int64_t, std::string>>{{7, "BR1_7"}}));
  EXPECT_TRUE(rig.tracker.waiting.empty());
  EXPECT_EQ(load_finished(rig.dir / "finished.json").settled, std::vector<std::int64_t>{7});
}

TEST(GameEndedReport, AnswersMoveTheEntry) {
  struct Case {
    const char* name;
    std::expected<api::GameEnded, api::ApiError> answer;
    std::int64_t since_ago;
    bool settled;
    std::int64_t next_in;
    std::uint32_t tries;
  };
  // A pending game is given up once 2700 seconds have passed since it ended; at 2699 it is tried
  // again. Pending and a failed request both raise tries from 2 to 3 and wait 60 seconds, the
  // back-off for 2. Being signed out waits 120 seconds and leaves tries alone, since the site
  // never judged the game.
  for (const auto& c : std::vector<Case>{
           {"pending_retries", api::GameEnded::Pending, 2699, false, 60, 3},
           {"pending_gives_up", api::GameEnded::Pending, 2700, true, 0, 0},
           {"refused_settles", api::GameEnded::Refused, 20, true, 0, 0},
           {"failure_retries", std::unexpected(api::ApiError::http(500)), 20, false, 60, 3},
           {"signed_out_waits", std::unexpected(api::ApiError::signed_out()), 20, false, 120, 2},
       }) {
    EndedRig rig;
    rig.host.answer = c.answer;
    // A next_at equal to the current time already counts as due.
    rig.tracker.waiting.push_back({7, "EUW1", kEndedNow - c.since_ago, 2, kEndedNow});
    rig.report("Lobby");
    ASSERT_EQ(rig.host.asked.size(), 1u) << c.name;
    EXPECT_EQ(rig.host.asked[0].second, "EUW1") << c.name;
    EXPECT_EQ(rig.tracker.waiting.empty(), c.settled) << c.name;
    if (!c.settled) {
      EXPECT_EQ(rig.tracker.waiting[0].next_at - kEndedNow, c.next_in) << c.name;
      EXPECT_EQ(rig.tracker.waiting[0].tries, c.tries) << c.name;
    }
  }
}

TEST(GameEndedReport, NoPlatformCountsAsFailedWithoutARequest) {
  EndedRig rig;
  rig.host.platform.reset();
  rig.tracker.add_waiting(7, "", kEndedNow - 20);
  rig.report("Lobby");
  // The profile is loaded once in search of a platform. When that brings none, the try is counted
  // and the first back-off of 15 seconds applies.
  EXPECT_EQ(rig.host.me_loads, 1);
  EXPECT_TRUE(rig.host.asked.empty());
  EXPECT_EQ(rig.tracker.waiting[0].tries, 1u);
  EXPECT_EQ(rig.tracker.waiting[0].next_at, kEndedNow + 15);
}

TEST(GameEndedReport, HistoryLookNeedsTheHomeDataAndAnIdlePhase) {
  EndedRig rig;
  auto game = test::ranked_game(9);
  // Made one second before the report, so well within the age limit for history games.
  game.game_creation = kEndedNow * 1000 - 1000;
  rig.client.history = {game};
  rig.report("Lobby");
  EXPECT_EQ(rig.last_check, 0);  // no home data: tried again next time
  rig.host.home = json::parse(R"({"matches":[]})").value();
  rig.report("ChampSelect");
  EXPECT_EQ(rig.last_check, 0);  // busy phase
  rig.host.answer = api::GameEnded::Pending;
  rig.report("Lobby");
  // last_check moves only once the history has really been looked at. A game found there is due at
  // once, so the same report already asks about it.
  EXPECT_EQ(rig.last_check, kEndedNow);
  EXPECT_EQ(rig.host.asked, (std::vector<std::pair<std::int64_t, std::string>>{{9, "BR1"}}));
}

TEST(GameEndedReport, WithoutAClientTheProcessDecides) {
  EndedRig rig;
  rig.tracker.playing = GamePair{5, 440};
  // With no client there is no phase, so the game lasts as long as its process runs.
  rig.host.running = true;
  rig.report(std::nullopt, kEndedNow, false);
  EXPECT_TRUE(rig.tracker.playing);
  rig.host.running = false;
  rig.report(std::nullopt, kEndedNow, false);
  EXPECT_FALSE(rig.tracker.playing);
  ASSERT_EQ(rig.tracker.waiting.size(), 1u);
  rig.report(std::nullopt, kEndedNow + 10, false);  // due, signed in, no game: the site is asked
  EXPECT_EQ(rig.host.asked.size(), 1u);
}

}  // namespace
}  // namespace tvl::sync
