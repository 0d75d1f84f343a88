// The turns a thread asks the scheduler for, read back from what the kernel shows of the thread.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/threads.hpp"

namespace tvl::platform {
namespace {

using namespace std::chrono_literals;

// The calling thread's turn in ns, where the kernel shows it.
std::optional<std::uint64_t> this_thread_turn_ns() {
  std::ifstream in("/proc/thread-self/sched");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("se.slice")) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::stoull(line.substr(colon + 1));
  }
  return std::nullopt;
}

// Whether the kernel takes a turn request for the normal policy (Linux 6.12 and later).
bool kernel_takes_turns() {
  utsname u{};
  int major = 0, minor = 0;
  if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 6 || (major == 6 && minor >= 12);
}

TEST(ShortTurnsScope, GivesTheThreadAndThoseItStartsShortTurnsAndThenItsOwnBack) {
  auto own = this_thread_turn_ns();
  if (!own || !kernel_takes_turns()) GTEST_SKIP() << "the kernel takes or shows no turn length";
  std::optional<std::uint64_t> started;
  {
    ShortTurnsScope turns(1ms);
    EXPECT_EQ(this_thread_turn_ns(), 1'000'000u);
    std::thread([&] { started = this_thread_turn_ns(); }).join();
  }
  EXPECT_EQ(started, 1'000'000u) << "a thread started meanwhile keeps the request";
  EXPECT_EQ(this_thread_turn_ns(), own);
}

}  // namespace
}  // namespace tvl::platform
