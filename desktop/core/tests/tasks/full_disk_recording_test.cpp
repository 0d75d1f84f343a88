// A game recorded onto a disk that fills mid-game, through the live-game recorder with the real
// library capture on a private X server and its recordings folder on a small file system of its
// own: the footage takes the disk to its last byte, and still the game's index, every moment
// learnt after the disk filled included, is saved when the game ends. Run several times over,
// since where the footage stops filling the disk differs every run.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/capture_paths.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "support/own_mounts.hpp"
#include "support/ranked_game_rig.hpp"
#include "support/xvfb.hpp"
#include "tasks/live_recorder.hpp"

namespace tvl::tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The library path writes about a megabyte a second: this disk fills a few seconds into a game.
constexpr std::uint64_t kDiskBytes = 6ull << 20;
constexpr int kRuns = 4;
constexpr std::uintmax_t kPageBytes = 4096;

// One game: a kill before the disk fills and one after, then the game's end. Answers the moments
// the index holds in the end.
std::size_t moments_kept(const test::GameDisplay& x, std::int64_t game_id) {
  test::RankedGameRig g;
  const auto recordings = g.rig.dir.path() / "recordings";
  fs::create_directories(recordings);
  if (!test::mount_small_disk(recordings, kDiskBytes)) {
    ADD_FAILURE() << "no small disk";
    return 0;
  }
  auto library = capture::make_library_path(x.desktop);
  g.peers.paths = capture::CapturePaths{nullptr, library.get()};
  g.real_pause = 250ms;
  g.enter_game(game_id);
  g.start_game_clock();
  const auto clock_start = std::chrono::steady_clock::now();
  auto game_s = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count(); };
  for (int i = 0; i < 8; ++i) g.round();
  g.member_kill(game_s());
  // Not a page left: no file there can grow.
  auto full = [&] {
    std::error_code ec;
    return fs::space(recordings, ec).available < kPageBytes;
  };
  for (int i = 0; i < 240 && !full(); ++i) g.round();
  EXPECT_TRUE(full());
  for (int i = 0; i < 8; ++i) g.round();
  g.member_kill(game_s());
  for (int i = 0; i < 8; ++i) g.round();
  g.end_game_event();
  g.round();
  g.settle();
  g.leave();
  g.round();
  g.rig.loop.advance(1min);
  auto saved = recordings::load_recording(g.folder(game_id));
  EXPECT_TRUE(saved && !saved->recording) << game_id;
  return saved ? saved->moments.size() : 0;
}

TEST(LiveGameRecorderFullDisk, AMomentLearntAfterTheDiskFilledReachesTheIndex) {
  if (!test::in_own_mounts()) {
    auto run = test::run_in_own_mounts("LiveGameRecorderFullDisk.AMomentLearntAfterTheDiskFilledReachesTheIndex",
                                       std::chrono::minutes(4));
    if (!run) GTEST_SKIP() << "no mounts of its own on this machine";
    EXPECT_EQ(run->code, 0) << run->output;
    return;
  }
  test::GameDisplay x;
  if (!x.ready()) GTEST_SKIP() << "no X server";
  for (int run = 0; run < kRuns; ++run) EXPECT_EQ(moments_kept(x, 60 + run), 2u) << "run " << run;
}

}  // namespace
}  // namespace tvl::tasks
