#pragma once
// The kill test of a state file: a child saves the file's rounds over and over in a tight loop and
// is killed with SIGKILL after a random short delay, again and again; after every kill the file
// must read as one whole round, the old content or the new, never neither.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "support/process.hpp"

namespace tvl::test {

inline constexpr int kStateFileKills = 200;
// The kill lands this long at most after the child's first save: anywhere in a write or a rename.
inline constexpr int kStateFileKillWindowUs = 2000;

struct StateFileSaver {
  // Writes the content of `round` through the program's own writer of the file; false on failure.
  std::function<bool(std::int64_t round)> save;
  // The round the file holds, or none when its content is no round's (torn, empty, missing).
  std::function<std::optional<std::int64_t>()> read;
  // What the file holds, for the failure message.
  std::function<std::string()> dump;
};

// Saves round 0 in this process, then kills a saving child `kStateFileKills` times.
inline void kill_saving_children(const StateFileSaver& file, std::uint32_t seed) {
  ASSERT_TRUE(file.save(0));
  std::mt19937 random(seed);
  std::int64_t last = 0;
  for (int kill = 0; kill < kStateFileKills; ++kill) {
    Child child([&] {
      for (std::int64_t round = 1;; ++round) {
        if (!file.save(round)) return 1;
        if (round == 1) {
          std::fputs("saving", stdout);
          std::fflush(stdout);
        }
      }
    });
    ASSERT_TRUE(eventually([&] { return child.output().find("saving") != std::string::npos; })) << child.output();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % kStateFileKillWindowUs));
    child.signal(SIGKILL);
    ASSERT_EQ(child.wait(std::chrono::seconds(10)), -1);
    auto round = file.read();
    ASSERT_TRUE(round) << "kill " << kill << ": " << file.dump();
    last = *round;
  }
  EXPECT_GT(last, 0);
}

}  // namespace tvl::test
