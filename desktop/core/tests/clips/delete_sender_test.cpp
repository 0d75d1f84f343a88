// The clip deletion sender: nobody signed in, the answers that count as deleted or put it off,
// and the delay of the one-off sender.
#include "clips/delete_sender.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/app_rig.hpp"

namespace tvl::clips {
namespace {

// The two ids differ in how the fake site answers them: a delete of the first gets a 404, of the
// second a 429. Both satisfy the queue's id rule, so both reach a request.
constexpr const char* kGone = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kBusy = "bbbbbbbb-0000-0000-0000-000000000002";

// Fills the queue in memory with three entries already due at the loop's present time. No token is
// stored here, so a test that wants requests to go out calls store_token first.
struct DeleteRig : test::AppRig {
  DeleteRig() {
    app->clip_deletes.path = dir.path() / "clip-deletes.json";
    auto now = loop.clock.unix_seconds();
    for (const char* id : {kGone, kBusy})
      app->clip_deletes.entries.with([&](auto& list) { list.push_back({id, now, 0}); });
    // Seven characters, one short of the eight that enqueue_delete demands, so it is pushed
    // straight into the list, past that check.
    app->clip_deletes.entries.with([&](auto& list) { list.push_back({"abcdef1", now, 0}); });  // hand-edited
    site.route("DELETE", std::string("/api/desktop/clips/") + kGone, test::answer(404));
    site.route("DELETE", std::string("/api/desktop/clips/") + kBusy, test::answer(429));
  }
  std::vector<clips::Pending> queue() { return app->clip_deletes.entries.get(); }
};

TEST(ClipDeletes, NobodySignedInSendsAndChangesNothing) {
  DeleteRig rig;
  rig.loop.run(send_clip_deletes(state::clip_peers(rig.app)));
  EXPECT_TRUE(rig.site.requests_to(std::string("/api/desktop/clips/") + kGone).empty());
  EXPECT_EQ(rig.queue().size(), 3u);
}

TEST(ClipDeletes, NotFoundCountsAsDeletedOtherFailuresAndBadIdsArePutOff) {
  DeleteRig rig;
  rig.store_token();
  auto now = rig.loop.clock.unix_seconds();
  log::Capture logs;
  rig.loop.run(send_clip_deletes(state::clip_peers(rig.app)));

  EXPECT_EQ(logs.named("clip deleted for the member").size(), 1u);
  auto failed = logs.named("clip delete not sent");
  // One failure is the 429, the other the malformed id, which fails without a request being made.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].fields.back().value, "unexpected platform response");
  auto left = rig.queue();
  ASSERT_EQ(left.size(), 2u);  // the 404 one is gone
  for (const auto& p : left) {
    EXPECT_EQ(p.tries, 1u);
    // A first failure puts an entry off by 240 seconds from the time of the try, for the malformed
    // id just as for the 429.
    EXPECT_EQ(p.dueAt, now + 240);
  }
  for (const auto& r : rig.site.requests())
    EXPECT_EQ(r.request.target.find("abcdef1"), std::string::npos) << "a bad id reached a request";
}

TEST(ClipDeletes, TheOneOffSenderWaitsSevenSeconds) {
  DeleteRig rig;
  rig.store_token();
  rig.loop.spawn(clip_delete_sender(state::clip_peers(rig.app)));
  rig.loop.advance(std::chrono::seconds(6));
  EXPECT_TRUE(rig.site.requests_to(std::string("/api/desktop/clips/") + kGone).empty());
  // Six seconds plus this one make the seven. Settling afterwards lets the request that is now due
  // run to its end before it is counted.
  rig.loop.advance(std::chrono::seconds(1));
  rig.loop.settle();
  EXPECT_EQ(rig.site.requests_to(std::string("/api/desktop/clips/") + kGone).size(), 1u);
}

}  // namespace
}  // namespace tvl::clips
