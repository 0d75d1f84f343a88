// The view against a fake site: signed out, not linked, unreachable; the jobs while a sync run
// holds the state.
#include <gtest/gtest.h>

#include "app/account.hpp"
#include "app/commands.hpp"
#include "support/app_rig.hpp"

namespace tvl::app {
namespace {

using test::answer;

TEST(View, SignedOutIsNeitherSignedInNorUnlinked) {
  test::AppRig rig;
  // The account is marked as not linked on purpose: without a stored token the view has to ignore
  // that mark.
  rig.app->account.set(state::Account{std::nullopt, true});
  auto v = rig.view();
  EXPECT_EQ(v["signedIn"], false);
  EXPECT_EQ(v["notLinked"], false);
  EXPECT_TRUE(v["riotId"].is_null());
}

TEST(View, MembersInOrder) {
  test::AppRig rig;
  auto v = rig.view();
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // The list compares order as well as names, so a member added or moved in the view has to be
  // added or moved here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"signedIn", "riotId", "notLinked", "site", "settings", "status", "jobs",
                                            "lastMatch", "home", "now", "homeLoad"}));
  EXPECT_EQ(v["site"], rig.site.url());
  EXPECT_EQ(v["now"], rig.loop.clock.unix_seconds());

  // The page receives the members in the same order through the dispatcher.
  rig.shell.manage(rig.app);
  auto call = test::FakeShell::call("view", json::Json::object());
  // The reply is taken out before the call is moved into the dispatcher, because the text is read
  // from it afterwards.
  auto reply = std::static_pointer_cast<test::FakeReply>(call.reply);
  ASSERT_TRUE(dispatch_command(rig.shell, std::move(call)));
  rig.loop.settle();
  EXPECT_TRUE(reply->text.starts_with(R"({"signedIn":false,"riotId":null,"notLinked":false,"site":)")) << reply->text;
}

TEST(View, ForbiddenAccountIsNotLinked) {
  test::AppRig rig;
  rig.store_token();
  rig.site.route("GET", "/api/desktop/me", answer(403));
  auto r = rig.loop.run(refresh_account(rig.shell, rig.app));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Riot ID not linked on the site");
  auto v = rig.view();
  EXPECT_EQ(v["signedIn"], true);
  EXPECT_EQ(v["notLinked"], true);
  EXPECT_TRUE(v["riotId"].is_null());
  // The event is sent although the refresh failed, since the page has to learn that the account is
  // not linked.
  EXPECT_EQ(rig.changed_events(), 1u);
}

TEST(View, AccountWithoutRiotIdIsNotLinked) {
  test::AppRig rig;
  rig.store_token();
  // An empty Riot ID counts as none, so a 200 answer can still mean not linked.
  rig.site.route("GET", "/api/desktop/me", answer(200, R"({"riotId":""})"));
  (void)rig.loop.run(load_me(*rig.app));
  EXPECT_EQ(rig.view()["notLinked"], true);
}

TEST(View, UnreachableSiteKeepsTheLastAccount) {
  test::AppRig rig;
  rig.store_token();
  rig.site.route("GET", "/api/desktop/me", answer(200, R"({"riotId":"Ana#BR1","platform":"BR1"})"));
  rig.site.route("GET", "/api/desktop/home", answer(200, R"({"riotId":"Ana#BR1","matches":[]})"));
  ASSERT_TRUE(rig.loop.run(refresh_account(rig.shell, rig.app)));
  EXPECT_EQ(rig.view()["riotId"], "Ana#BR1");
  // The first refresh filled the account and the home. With the site gone the second one fails,
  // and both have to survive it: being unreachable says nothing about whether the account is
  // linked.
  rig.site.stop();
  auto r = rig.loop.run(refresh_account(rig.shell, rig.app));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("platform unreachable: ")) << r.error();
  auto v = rig.view();
  EXPECT_EQ(v["notLinked"], false);
  EXPECT_EQ(v["riotId"], "Ana#BR1");
  EXPECT_EQ(v["home"]["riotId"], "Ana#BR1");
}

// No account was ever loaded here, so a missing Riot ID must not be taken for an unlinked one.
TEST(View, UnreachableBeforeAnyLoadIsNotUnlinked) {
  test::AppRig rig;
  rig.store_token();
  rig.site.stop();
  (void)rig.loop.run(load_me(*rig.app));
  auto v = rig.view();
  EXPECT_EQ(v["signedIn"], true);
  EXPECT_EQ(v["notLinked"], false);
}

TEST(View, JobsWhileASyncRunHoldsTheStateAreThePreviousList) {
  test::AppRig rig;
  EXPECT_TRUE(rig.view()["jobs"].empty());  // nothing yet
  sync::Job job;
  job.game.game_id = 1;
  rig.app->sync_state.state.jobs.push_back(job);
  // This view does more than read: it leaves behind the list that the view under the held lock has
  // to answer with.
  auto first = rig.view()["jobs"];
  ASSERT_EQ(first.size(), 1u);

  // Stands in for a sync run. The view is called on this same thread, so it cannot wait for the
  // lock and has to fall back to its previous list, without the second job.
  auto held = rig.app->sync_state.lock.try_lock();
  ASSERT_TRUE(held);
  job.game.game_id = 2;
  rig.app->sync_state.state.jobs.push_back(job);
  EXPECT_EQ(rig.view()["jobs"], first);
  // Once the lock is free the next view reads the state again and shows both jobs.
  held->unlock();
  EXPECT_EQ(rig.view()["jobs"].size(), 2u);
}

TEST(LastMatch, TheDoneJobNearestTheEnd) {
  sync::SyncState state;
  auto job = [](sync::JobState s) {
    sync::Job j;
    j.state = std::move(s);
    return j;
  };
  EXPECT_EQ(state::last_done_link(state), std::nullopt);
  // The search goes from the end and passes over jobs that are not done: the failed "x" is
  // skipped, "b" is taken and "a" is not reached.
  state.jobs = {job(sync::state::Done{"a"}), job(sync::state::Done{"b"}), job(sync::state::Failed{"x"})};
  EXPECT_EQ(state::last_done_link(state), "b");
}

}  // namespace
}  // namespace tvl::app
