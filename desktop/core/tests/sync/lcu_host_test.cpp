// The replay pass over the client host on the fake League client: download asked, file found and
// hashed, sent.
#include <gtest/gtest.h>

#include "support/league_bench.hpp"
#include "support/sync_fakes.hpp"
#include "sync/lcu_host.hpp"
#include "sync/queue.hpp"
#include "sync/steps.hpp"

namespace tvl::sync {
namespace {

using League = tvl::test::LeagueRig;

TEST(LcuSyncClient, ReplayPassesToTheSite) {
  League l;
  l.fake.set_phase("EndOfGame");
  l.fake.set_matches({tvl::test::ranked_record(77)});
  l.fake.set_summoner(json::Json{{"puuid", "p-1"}});
  l.fake.set_replay(77, "BR1", json::Json{{"state", "download"}});
  l.fake.set_replays_folder(l.dir / "Replays");
  auto lcu = league::lcu_connect(l.locator, l.ca.root_pem).value();
  LcuSyncClient client(lcu);
  test::FakeSite site(l.loop.clock);

  SyncState state;
  auto history = l.loop.run(client.recent_matches(20));
  ASSERT_TRUE(history && history->size() == 1);
  ASSERT_TRUE(queue_match(state, history->front(), 1000));
  PassReport report;
  for (std::int64_t now = 1000; now < 1100 && report.sent_replays.empty(); now += 5)
    report = l.loop.run(replay_pass(l.loop.clock, client, site, state, now, SyncGate::Free, StopCheck{}));
  ASSERT_EQ(report.sent_replays.size(), 1u);
  EXPECT_EQ(l.fake.requests_to("/lol-replays/v1/rofls/77/download").size(), 1u);
  EXPECT_EQ(site.claim_calls, 1);
  EXPECT_EQ(state.synced, std::vector<std::int64_t>{77});

  // A missing replays folder is the 404 of its path.
  l.fake.set_replays_folder(std::nullopt);
  auto folder = l.loop.run(client.replays_folder());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "LCU /lol-replays/v1/rofls/path answered HTTP 404");
}

}  // namespace
}  // namespace tvl::sync
