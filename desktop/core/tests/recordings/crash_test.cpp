// A child saving the recording index in a loop is killed at random points; the index must always
// read as one whole record, never a mixture or a truncated file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

#include "recordings/store.hpp"
#include "support/index_rounds.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

constexpr int kKills = 200;

// The child's work: saves a record made from its round number over and over, until killed.
int save_in_a_loop(const std::filesystem::path& dir) {
  for (std::int64_t round = 1;; ++round) {
    if (!save_recording(test::index_round(round), dir)) return 1;
    if (round == 1) {
      std::fputs("saving", stdout);
      std::fflush(stdout);
    }
  }
}

TEST(RecordingIndexCrash, KilledSaverLeavesTheOldOrTheNewRecord) {
  test::TempDir dir;
  ASSERT_TRUE(save_recording(test::index_round(0), dir.path()));
  std::mt19937 random(20261215);
  std::int64_t last = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    test::Child child([&] { return save_in_a_loop(dir.path()); });
    ASSERT_TRUE(test::eventually([&] { return child.output().find("saving") != std::string::npos; }))
        << child.output();
    // A random moment inside the loop of saves: the kill lands anywhere in a write or a rename.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    child.signal(SIGKILL);
    ASSERT_EQ(child.wait(std::chrono::seconds(10)), -1);
    auto r = load_recording(dir.path());
    ASSERT_TRUE(r) << "kill " << kill << ": " << test::TempDir::read(dir / "segments.json");
    EXPECT_EQ(*r, test::index_round(r->ended_ms)) << "kill " << kill;
    last = r->ended_ms;
  }
  EXPECT_GT(last, 0);
}

}  // namespace
}  // namespace tvl::recordings
