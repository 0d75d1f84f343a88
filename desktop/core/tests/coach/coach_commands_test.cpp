// The coach's commands through the dispatcher: arguments read by key (the channel included), the
// coach state they run on, and the failure text handed back to the page.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/coach_rig.hpp"
#include "support/fake_shell.hpp"

namespace tvl {
namespace {

// The fake shell runs on the executor of the coach rig's loop, so `coach` must stay declared
// before `shell`: members are built in that order. The constructor hands the coach to the shell,
// and this is the state the commands run on. A test either names a command with its arguments or
// prepares an Invoke itself, which it needs to do to attach a channel.
struct CommandRig {
  test::CoachRig coach;
  test::FakeShell shell{coach.loop.executor()};
  CommandRig() { shell.manage(coach.coach); }

  // The reply pointer is taken out before `c` is moved into the dispatcher. The cast is unchecked,
  // so the Invoke must carry a FakeReply. The answer count is read after the loop has settled, so
  // a command that never answers, or answers twice, fails here.
  std::shared_ptr<test::FakeReply> call(shell::Invoke c) {
    auto reply = std::static_pointer_cast<test::FakeReply>(c.reply);
    EXPECT_TRUE(app::dispatch_command(shell, std::move(c)));
    coach.loop.settle();  // the site calls count as work in flight
    EXPECT_EQ(reply->answers, 1);
    return reply;
  }
  std::shared_ptr<test::FakeReply> call(std::string command, json::Json args) {
    return call(test::FakeShell::call(std::move(command), std::move(args)));
  }
};

TEST(CoachCommands, RoutedWithTheirArguments) {
  CommandRig rig;
  test::add_coach_routes(rig.coach.site);
  EXPECT_EQ(rig.call("coach_chips", {{"matchId", "EUW1_1"}})->text, R"({"chips":[{"id":"c1","q":"Por que morri?"}],"greet":"Oi"})");
  EXPECT_EQ(*rig.call("coach_thread", {{"threadId", "no/pe"}})->error, R"({"code":"not_found","status":404})");
  EXPECT_EQ(*rig.call("coach_cancel", json::Json::object())->error, "command coach_cancel: argument turnId is missing");
  EXPECT_EQ(*rig.call("coach_open_source", {{"url", "https://127.0.0.1/"}})->error, "link not allowed");
  EXPECT_EQ(rig.call("coach_save", {{"matchId", "EUW1_1"}, {"thread", {{"turns", json::Json::array()}}}})->text, "null");
  EXPECT_EQ(rig.call("coach_saved", {{"matchId", "EUW1_1"}})->text, R"({"turns":[]})");

  // This Invoke has no channel, so the ask fails while its arguments are being read.
  auto ask = test::FakeShell::call("coach_ask", {{"request", {{"match", "EUW1_1"}}}});
  EXPECT_EQ(*rig.call(ask)->error, "command coach_ask: argument onEvent is missing");
  auto channel = std::make_shared<test::FakeChannel>();
  // The Invoke is built anew because a copy would share the reply of the first call. That reply
  // has been answered once already, and `call` expects a count of exactly 1.
  ask = test::FakeShell::call("coach_ask", {{"request", {{"match", "EUW1_1"}}}});
  ask.channels["onEvent"] = channel;
  EXPECT_EQ(rig.call(ask)->text, "null");
  ASSERT_FALSE(channel->messages.empty());
  EXPECT_EQ(channel->messages.back()["event"], "done");
}

}  // namespace
}  // namespace tvl
