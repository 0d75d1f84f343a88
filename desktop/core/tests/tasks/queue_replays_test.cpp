// Replay queueing for games the site stores: one write for a list, the live game's queue taken.
#include "tasks/queue_replays.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/app_rig.hpp"
#include "sync/store.hpp"

namespace tvl::tasks {
namespace {

TEST(QueueReplays, QueuesWritesOnceAndTakesTheLiveGame) {
  test::AppRig rig;
  const auto file = rig.dir / "sync.json";
  auto queue = [&](std::vector<GameToQueue> games, std::string why) {
    return queue_replays(rig.app->sync_state, rig.loop.clock, rig.dir.path(), std::move(games), std::move(why));
  };
  log::Capture log;

  rig.loop.run(queue({}, "the site stored the game"));
  EXPECT_FALSE(std::filesystem::exists(file)) << "an empty list writes nothing";

  // The live game's queue goes to its job when none is given; two games make one write.
  rig.app->sync_state.state.live_game = sync::GamePair{8, 440};
  rig.loop.run(queue({{8, std::nullopt}, {9, 420}, {0, 420}}, "a recording waits for it"));
  auto saved = sync::load_sync_state(file);
  ASSERT_EQ(saved.jobs.size(), 2u);
  EXPECT_EQ(saved.jobs[0].game.game_id, 8);
  EXPECT_EQ(saved.jobs[0].game.queue_id, 440);
  EXPECT_EQ(saved.jobs[1].game.queue_id, 420);
  EXPECT_FALSE(saved.live_game);
  EXPECT_EQ(log.named("replay queued for a game the site already has").size(), 2u);

  // A game that has its job: no event and no write, unless the live game named it.
  std::filesystem::remove(file);
  rig.loop.run(queue({{9, std::nullopt}}, "the site stored the game"));
  EXPECT_FALSE(std::filesystem::exists(file));
  rig.app->sync_state.state.live_game = sync::GamePair{9, 420};
  rig.loop.run(queue({{9, std::nullopt}}, "the site stored the game"));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(rig.app->sync_state.state.live_game);
  EXPECT_EQ(log.named("replay queued for a game the site already has").size(), 2u);
}

}  // namespace
}  // namespace tvl::tasks
