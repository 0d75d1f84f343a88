#pragma once
// The kill test of a state file: a child saves the file's rounds over and over in a tight loop and
// is killed with SIGKILL after a random number of its own saves, at a random one of the system calls
// of the next save, again and again; after every kill the file must read as one whole round, the
// old content or the new, never neither.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "support/traced_child.hpp"

namespace tvl::test {

inline constexpr int kStateFileKills = 200;
// The kill lands after at most this many whole saves of the child, inside the next one.
inline constexpr std::int64_t kStateFileKillAfterSaves = 4;
// How long a child may live before it ends itself and the test gives up.
inline constexpr auto kStateFileSaveLimit = std::chrono::seconds(20);

struct StateFileSaver {
  // Writes the content of `round` through the program's own writer of the file; false on failure.
  std::function<bool(std::int64_t round)> save;
  // The round the file holds, or none when its content is no round's (torn, empty, missing).
  std::function<std::optional<std::int64_t>()> read;
  // What the file holds, for the failure message.
  std::function<std::string()> dump;
};

// The count of saves a forked child has made, in memory it shares with this process.
class SharedSaveCount {
 public:
  SharedSaveCount()
      : count_(static_cast<std::atomic<std::int64_t>*>(
            mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    if (count_ == MAP_FAILED) count_ = nullptr;
  }
  ~SharedSaveCount() {
    if (count_) munmap(count_, sizeof(std::atomic<std::int64_t>));
  }
  SharedSaveCount(const SharedSaveCount&) = delete;
  SharedSaveCount& operator=(const SharedSaveCount&) = delete;
  bool ok() const { return count_ != nullptr; }
  std::atomic<std::int64_t>& operator*() const { return *count_; }

 private:
  std::atomic<std::int64_t>* count_;
};

// Saves round 0 in this process, then kills a saving child `kStateFileKills` times: each child is
// killed at the entry of a random one of the system calls of the save after a random count of whole
// saves (the length of a save measured on the save before it). The saves before the measured one
// run untraced: the child stops itself before it.
inline void kill_saving_children(const StateFileSaver& file, std::uint32_t seed) {
  ASSERT_TRUE(file.save(0));
  SharedSaveCount saves;
  ASSERT_TRUE(saves.ok());
  std::mt19937 random(seed);
  std::int64_t last = 0;
  int old_rounds = 0, new_rounds = 0;  // kills that left the save's old content, and its new
  for (int kill = 0; kill < kStateFileKills; ++kill) {
    (*saves).store(0);
    const auto target = 1 + static_cast<std::int64_t>(random() % kStateFileKillAfterSaves);
    const auto pick = random();
    TracedChild child(
        [&] {
          for (std::int64_t round = 1;; ++round) {
            if (round == target) raise(SIGSTOP);
            if (!file.save(round)) return 1;
            (*saves).fetch_add(1);
          }
        },
        kStateFileSaveLimit);
    ASSERT_TRUE(child.start()) << "kill " << kill;
    ASSERT_TRUE(child.run_to_own_stop()) << "kill " << kill << ": the child ended or stalled";
    std::int64_t calls_of_last_save = 0;
    std::optional<std::int64_t> calls_left;  // before the kill, in the save it lands in
    for (;;) {
      ASSERT_TRUE(child.next_call()) << "kill " << kill << ": the child ended or stalled";
      auto done = (*saves).load();
      if (done == target - 1) ++calls_of_last_save;
      if (done < target) continue;
      if (!calls_left) calls_left = static_cast<std::int64_t>(pick % std::max<std::int64_t>(calls_of_last_save, 1));
      if (done > target || (*calls_left)-- == 0) break;
    }
    ASSERT_TRUE(child.kill()) << "kill " << kill;
    auto round = file.read();
    ASSERT_TRUE(round) << "kill " << kill << ": " << file.dump();
    last = *round;
    if (last == target) ++old_rounds;
    if (last == target + 1) ++new_rounds;
  }
  EXPECT_GT(last, 0);
  // Kills landed both before and after the point where a save takes effect.
  EXPECT_GT(old_rounds, 0);
  EXPECT_GT(new_rounds, 0);
}

}  // namespace tvl::test
