#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/process.hpp"

namespace tvl::platform {
namespace {

// Waits are bounded but end as soon as the child does; the limit only keeps a broken run finite.
constexpr std::chrono::seconds kLimit{20};

TEST(Spawn, ExitCodeAndArgumentsAsGiven) {
  // An argument with shell syntax reaches the program as one plain argument.
  auto child = spawn({"/bin/sh", "-c", "test \"$0\" = 'a;b $(x)' && exit 7", "a;b $(x)"});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait_for(kLimit), (ChildExit{7, 0}));
  EXPECT_EQ(child->wait_for(kLimit), (ChildExit{7, 0}));  // answered once, kept
}

// What a child writes is its answer only when it ends well, in time and within the size.
TEST(Spawn, OutputIsReadWithinItsBounds) {
  constexpr auto kShort = std::chrono::milliseconds(500);
  EXPECT_EQ(run_for_output({"/bin/sh", "-c", "printf 'one\\ntwo'"}, 64, kLimit), "one\ntwo");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::chrono::milliseconds limit;
    const char* fault;
  };
  const Case cases[] = {
      {"endless", {"/bin/sh", "-c", "yes"}, kLimit, "answer too long"},
      {"silent", {"/bin/sh", "-c", "exec sleep 30"}, kShort, "no answer in time"},
      {"closes its output, then waits", {"/bin/sh", "-c", "exec >&-; exec sleep 30"}, kShort, "no answer in time"},
      {"fails", {"/bin/sh", "-c", "printf x; exit 3"}, kLimit, "ended with a failure"},
      {"missing", {"/nonexistent/tvl-no-such-program"}, kLimit, "tvl-no-such-program"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto out = run_for_output(c.argv, 64, c.limit);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_NE(out.error().find(c.fault), std::string::npos) << c.name << ": " << out.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit) << c.name;
  }
}

TEST(Spawn, MissingProgramIsAnError) {
  auto child = spawn({"/nonexistent/tvl-no-such-program"});
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().find("tvl-no-such-program"), std::string::npos);
  EXPECT_FALSE(spawn({}).has_value());
}

TEST(Spawn, RunningChildIsKilledAndReaped) {
  auto child = spawn({"sleep", "600"}, {.new_session = true});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait_for(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(::getsid(child->pid()), child->pid());
  child->kill();
  EXPECT_EQ(child->wait_for(kLimit), (ChildExit{0, SIGKILL}));
  int status = 0;
  EXPECT_EQ(::waitpid(child->pid(), &status, WNOHANG), -1);  // no zombie left
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, DetachedChildIsReapedWhenItEnds) {
  int pid;
  {
    auto child = spawn({"/bin/true"});
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
  }  // handed to the reaper
  // The reaper owns the wait; once it has reaped, the pid is no child of ours any more.
  // A zombie still answers kill(pid, 0).
  EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace tvl::platform
