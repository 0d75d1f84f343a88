// The live-game recorder over one scripted ranked game (fake League client, fake game, fake site,
// scripted capture), the replay switch, the round's own fault handling, and the real capture on a
// private X server: one game recorded in real time, and a recorder killed mid-game whose footage
// the interrupted-capture recovery lists again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "capture/capture_paths.hpp"
#include "capture/outcome.hpp"
#include "clips/plans.hpp"
#include "files/atomic.hpp"
#include "media/segment_layout.hpp"
#include "log/log.hpp"
#include "platform/factories.hpp"
#include "recordings/footage.hpp"
#include "recordings/store.hpp"
#include "state/app.hpp"
#include "support/case_name.hpp"
#include "support/fake_desktop.hpp"
#include "support/ffprobe.hpp"
#include "support/own_mounts.hpp"
#include "support/process.hpp"
#include "support/ranked_game_rig.hpp"
#include "support/xvfb.hpp"
#include "tasks/interrupted_recordings.hpp"
#include "tasks/live_recorder.hpp"

namespace tvl::tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RankedGameRig;


TEST(LiveGameRecorder, ARankedGameIsArmedRecordedCheckpointedAndFinished) {
  RankedGameRig g;
  log::Capture log;

  g.bench.fake.set_phase("Lobby");
  EXPECT_EQ(g.round(), RoundKind::Idle);
  EXPECT_FALSE(in_game(*g.rig.app));

  // The loading screen: armed and capturing before the game clock runs.
  g.enter_game(77);
  g.play(45);
  ASSERT_EQ(log.named("recorder armed").size(), 1u);
  EXPECT_EQ(log.named("recorder armed")[0].field("game_id"), "77");
  ASSERT_EQ(log.named("capture started").size(), 1u);
  EXPECT_EQ(log.named("capture started")[0].field("path"), "library");
  EXPECT_EQ(g.rig.app->status.get().recordingGame, 77);
  EXPECT_TRUE(in_game(*g.rig.app));

  g.start_game_clock();
  g.play(50);
  g.member_kill(30);
  g.play(120);
  EXPECT_EQ(g.rig.app->status.get().moments, 1u);
  EXPECT_TRUE(in_game(*g.rig.app));
  EXPECT_EQ(log.named("encoder in use").size(), 1u);

  const auto game_over_at = g.now_s();
  g.end_game_event();
  g.round();
  g.settle();

  // Checkpoints only on Unix seconds that are multiples of 30, each one of them while capturing.
  auto checkpoints = log.named("recording checkpoint");
  ASSERT_GE(checkpoints.size(), 6u);
  for (const auto& c : checkpoints) EXPECT_EQ(std::stoll(*c.field("at")) % kCheckpointEveryS, 0) << *c.field("at");

  auto stopped = log.named("recorder stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("reason"), "game over");
  EXPECT_EQ(stopped[0].field("moments"), "1");

  // The loading screen's footage ended before game time 0 and is gone.
  auto zero = log.named("footage from game time 0");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_GE(std::stoi(*zero[0].field("dropped")), 2);

  auto saved = recordings::load_recording(g.folder(77));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->awaiting_moments);
  EXPECT_FALSE(saved->recording);
  EXPECT_TRUE(saved->clock.synced);
  ASSERT_FALSE(saved->segments.empty());
  for (const auto& s : saved->segments) {
    EXPECT_GT(s.end_ms, saved->clock.offset_ms);
    EXPECT_TRUE(std::filesystem::exists(s.path));
  }
  ASSERT_EQ(saved->moments.size(), 1u);
  EXPECT_EQ(saved->moments[0].champions, (std::vector<std::string>{"Ahri", "Zed"}));

  // The Live Client clip was cut at once.
  ASSERT_EQ(saved->clips.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(saved->clips[0].path));

  auto status = g.rig.app->status.get();
  EXPECT_FALSE(status.recordingGame);
  EXPECT_EQ(status.moments, 0u);
  EXPECT_EQ(status.busy_until, game_over_at + kBusyAfterGameS);
  EXPECT_EQ(status.work_count, 0u);
  EXPECT_GT(status.live_seen_at, 0);

  // The outcome went into the report file as ended with its clip.
  auto box = capture::load_outcomes(g.rig.dir.path() / capture::kOutcomeFile);
  ASSERT_EQ(box.ended.size(), 1u);
  EXPECT_EQ(box.ended[0].game_id, 77);
  EXPECT_EQ(box.ended[0].outcome.end_reason, "game over");
  EXPECT_TRUE(box.ended[0].outcome.armed);
  EXPECT_TRUE(box.ended[0].outcome.capture_started);
  EXPECT_EQ(box.ended[0].outcome.clips_cut, 1u);

  // The session published for the other tasks ended with the game.
  EXPECT_TRUE(g.rig.app->live_session.get().idle());
}

// The wall clock stepped back an hour mid-game and later forward two (a time sync, a resume): the
// footage runs on monotonic time, and the game clock stays on its timeline, so every kill maps
// onto the footage that shows it and gets its clip.
TEST(LiveGameRecorderFaults, AWallClockStepKeepsTheGameClockOnTheFootagesTimeline) {
  RankedGameRig g;
  auto& clock = g.rig.loop.clock;
  g.enter_game(78);
  g.start_game_clock();
  g.play(60);
  g.member_kill(30);
  clock.set_wall(clock.now() - 1h);
  g.play(60);
  g.member_kill(90);
  clock.set_wall(clock.now() + 2h);
  g.play(60);
  g.member_kill(150);
  g.play(30);
  g.end_game_event();
  g.round();
  g.settle();

  auto saved = recordings::load_recording(g.folder(78));
  ASSERT_TRUE(saved);
  for (const auto& a : saved->clock_anchors) EXPECT_LT(std::llabs(a.offset_ms - saved->clock.offset_ms), 5'000);
  for (double t : {30.0, 90.0, 150.0}) {
    auto [from, to] = clips::wall_window(*saved, t - 5, t + 5);
    EXPECT_GT(clips::footage_ms(saved->segments, from, to), 5'000) << t;
  }
  EXPECT_EQ(saved->clips.size(), 3u);
}

// The finished game's index and its report that cannot be written when the game ends (a full
// disk) are written once they can be, tried again with a growing pause: nothing of the game is
// lost, and each failure is told once. The report, which counts what the index kept, waits for it.
TEST(LiveGameRecorderFaults, AFinishThatCannotBeSavedIsSavedOnceItCanBe) {
  RankedGameRig g;
  log::Capture log;
  g.enter_game(79);
  g.start_game_clock();
  g.play(40);
  g.member_kill(20);
  g.play(20);
  const auto index_tmp = g.folder(79) / recordings::kIndexTmpFile;
  const auto report_tmp = files::tmp_path(g.rig.dir.path() / capture::kOutcomeFile);
  for (const auto& blocked : {index_tmp, report_tmp}) fs::create_directories(blocked / "in-the-way");
  g.end_game_event();
  g.round();
  g.settle();
  EXPECT_TRUE(recordings::load_recording(g.folder(79)).value().recording);
  EXPECT_TRUE(capture::load_outcomes(g.rig.dir.path() / capture::kOutcomeFile).ended.empty());

  fs::remove_all(index_tmp);
  g.rig.loop.advance(1min);
  auto saved = recordings::load_recording(g.folder(79));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->recording);
  EXPECT_TRUE(saved->awaiting_moments);
  EXPECT_EQ(saved->moments.size(), 1u);
  EXPECT_TRUE(capture::load_outcomes(g.rig.dir.path() / capture::kOutcomeFile).ended.empty());

  fs::remove_all(report_tmp);
  g.rig.loop.advance(10min);
  auto box = capture::load_outcomes(g.rig.dir.path() / capture::kOutcomeFile);
  ASSERT_EQ(box.ended.size(), 1u);
  EXPECT_EQ(box.ended[0].game_id, 79);
  EXPECT_EQ(std::ranges::count_if(log.named("recording index not saved"),
                                 [](const log::Event& e) { return e.field("change") == "finished recording"; }),
            1);
  EXPECT_EQ(log.named("recording outcome not saved").size(), 1u);
}

// Between two tries of a finish that could not save its index, recovery leaves the game's folder
// alone, though the folder's index still says it records: what the next try saves is the whole game.
TEST(LiveGameRecorderFaults, RecoveryLeavesAFolderAloneBetweenTheTriesOfItsFinish) {
  RankedGameRig g;
  log::Capture log;
  g.enter_game(81);
  g.start_game_clock();
  g.play(40);
  g.member_kill(20);
  g.play(20);
  const auto index_tmp = g.folder(81) / recordings::kIndexTmpFile;
  fs::create_directories(index_tmp / "in-the-way");
  g.end_game_event();
  g.round();
  g.settle();
  g.leave();
  g.round();
  g.settle();
  fs::remove_all(index_tmp);
  g.rig.loop.run(tasks::recover_interrupted(g.rig.folder(), tasks::media_cutter()));
  EXPECT_TRUE(log.named("interrupted recording recovered from its files").empty()) << log.text();
  EXPECT_TRUE(recordings::load_recording(g.folder(81)).value().recording);

  g.rig.loop.advance(1min);
  EXPECT_EQ(log.named("finished recording saved at a later try").size(), 1u) << log.text();
  g.rig.loop.run(tasks::recover_interrupted(g.rig.folder(), tasks::media_cutter()));
  EXPECT_TRUE(log.named("interrupted recording recovered from its files").empty()) << log.text();
  auto saved = recordings::load_recording(g.folder(81));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->recording);
  EXPECT_EQ(saved->moments.size(), 1u);
}

// A read-only recordings folder (a disk mounted so): the game's folder cannot be made, which is
// told once with that cause, and no capture is started into it, so no warning comes back every
// few seconds.
TEST(LiveGameRecorderFaults, AReadOnlyRecordingsFolderIsToldOnceWithItsCause) {
  if (!test::in_own_mounts()) {
    auto run = test::run_in_own_mounts("LiveGameRecorderFaults.AReadOnlyRecordingsFolderIsToldOnceWithItsCause");
    if (!run) GTEST_SKIP() << "no mounts of its own on this machine";
    EXPECT_EQ(run->code, 0) << run->output;
    return;
  }
  RankedGameRig g;
  auto desktop = std::make_shared<test::FakeDesktop>();
  desktop->put(1, {std::string(capture::kGameWindowTitle), {0, 0, 1280, 720}, false});
  auto gpu = capture::make_gpu_path(desktop);
  auto library = capture::make_library_path(desktop);
  g.peers.paths = capture::CapturePaths{gpu.get(), library.get()};
  const auto recordings = g.rig.dir.path() / "recordings";
  fs::create_directories(recordings);
  ASSERT_TRUE(test::make_read_only(recordings));
  log::Capture log;
  g.enter_game(80);
  g.start_game_clock();
  g.play(70);

  std::vector<log::Event> warnings;
  for (const auto& e : log.events())
    if (e.level <= log::Level::Warn) warnings.push_back(e);
  ASSERT_EQ(warnings.size(), 1u) << log.text();
  EXPECT_EQ(warnings[0].field("error"), "read-only filesystem or storage medium") << log.text();
  EXPECT_EQ(g.rig.app->status.get().captureError,
            "capture failed to start: recording folder not made: read-only filesystem or storage medium");
}

// The live session names the member's champion for names with capitals outside ASCII too: the
// active player's name is matched against the player list by one rule.
TEST(LiveGameRecorder, TheChampionIsFoundForNamesWithCapitalsOutsideAscii) {
  RankedGameRig g;
  g.game.set_players(json::Json::array({json::Json{{"riotIdGameName", "Ölmez"}, {"championName", "Ahri"}},
                                        json::Json{{"riotIdGameName", "Émilie"}, {"championName", "Lux"}},
                                        json::Json{{"riotIdGameName", "ДМИТРИЙ"}, {"championName", "Zed"}}}));
  g.enter_game(77);
  g.start_game_clock();
  for (auto [active, champion] : {std::pair{"Ölmez", "Ahri"}, {"Émilie#EUW", "Lux"}, {"ДМИТРИЙ#RU1", "Zed"}}) {
    g.game.set_active_player(active);
    g.play(5);
    auto session = g.rig.app->live_session.get();
    ASSERT_TRUE(session.game) << active;
    EXPECT_EQ(session.game->champion, champion) << active;
  }
}

// After "GameEnd" the client may still say InProgress and the game still answer with its time
// (the end screen): the game stays ended, and its outcome stays as it was saved at its end.
TEST(LiveGameRecorder, AnEndedGameStaysEndedThroughItsEndScreen) {
  RankedGameRig g;
  log::Capture log;
  g.enter_game(78);
  g.start_game_clock();
  g.play(20);
  g.member_kill(10);
  g.play(5);
  g.end_game_event();
  g.round();
  g.settle();
  const auto reports = g.rig.dir.path() / capture::kOutcomeFile;
  const auto at_the_end = capture::load_outcomes(reports);
  ASSERT_EQ(at_the_end.ended.size(), 1u);
  EXPECT_TRUE(at_the_end.ended[0].outcome.armed);
  EXPECT_TRUE(at_the_end.ended[0].outcome.capture_started);

  for (int i = 0; i < 10; ++i) g.round();
  g.settle();
  EXPECT_EQ(log.named("recorder stopped").size(), 1u);
  EXPECT_EQ(log.named("recorder armed").size(), 1u);
  EXPECT_EQ(capture::load_outcomes(reports), at_the_end);
  EXPECT_FALSE(g.rig.app->status.get().recordingGame);
}

TEST(LiveGameRecorder, LeavingTheGameStopsWithItsReasonAndANonRankedGameIsNeverArmed) {
  RankedGameRig g;
  log::Capture log;
  g.enter_game(5, 450);  // not ranked
  g.start_game_clock();
  g.play(10);
  EXPECT_TRUE(log.named("recorder armed").empty());
  EXPECT_FALSE(g.rig.app->live_session.get().idle()) << "the session is still published";
  g.leave("None");
  g.play(10);

  g.enter_game(6);
  g.start_game_clock();
  g.play(10);
  ASSERT_EQ(log.named("recorder armed").size(), 1u);
  g.leave("EndOfGame");
  g.round();
  g.settle();
  auto stopped = log.named("recorder stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("reason"), "left the game");
  EXPECT_EQ(g.rig.app->status.get().work_count, 0u);
}

TEST(LiveGameRecorder, AFailingCaptureIsRetriedEveryThreeSecondsAndLoggedOnce) {
  RankedGameRig g;
  g.capture.fail_with = capture::CaptureStartError::window_not_found();
  log::Capture log;
  g.enter_game(8);
  g.start_game_clock();
  g.play(12);
  // Armed in the first round, then a start every 3 s (rounds are a second apart).
  EXPECT_EQ(g.capture.calls.size(), 4u);
  ASSERT_EQ(log.named("capture not started").size(), 1u);
  EXPECT_EQ(log.named("capture not started")[0].field("error"), "game window not found");
  EXPECT_EQ(g.rig.app->status.get().captureError, "game window not found");
}

TEST(LiveGameRecorder, ALoopbackClientThatCannotBeBuiltIsRetriedAndTheTaskGoesOn) {
  RankedGameRig g;
  auto good = g.peers.live_base;
  g.peers.live_base = "https://192.0.2.1:2999";  // refused: not the loopback address
  log::Capture log;
  g.enter_game(9);
  g.start_game_clock();
  EXPECT_EQ(g.round(), RoundKind::InGame);
  EXPECT_EQ(g.round(), RoundKind::InGame);
  EXPECT_EQ(log.named("loopback client").size(), 1u);
  EXPECT_EQ(log.named("loopback client")[0].level, log::Level::Error);
  EXPECT_FALSE(g.state.live);

  g.peers.live_base = good;
  g.play(3);
  EXPECT_TRUE(g.state.live);
  EXPECT_EQ(g.rig.app->status.get().live_seen_at, g.now_s() - 1);
}

struct ReplaysCase {
  const char* name;
  std::optional<std::string> value;
  bool on;
};

class ReplaysSwitch : public ::testing::TestWithParam<ReplaysCase> {};

TEST_P(ReplaysSwitch, OnlyExactlyOneRecordsWatchedGames) {
  const auto& c = GetParam();
  test::FakeSystem system;
  if (c.value) system.environment["TVL_RECORD_REPLAYS"] = *c.value;
  EXPECT_EQ(replays_wanted(system), c.on);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaysSwitch,
                         ::testing::Values(ReplaysCase{"unset", std::nullopt, false}, ReplaysCase{"empty", "", false},
                                           ReplaysCase{"zero", "0", false}, ReplaysCase{"true", "true", false},
                                           ReplaysCase{"leading_blank", " 1", false},
                                           ReplaysCase{"trailing_blank", "1 ", false},
                                           ReplaysCase{"zero_one", "01", false}, ReplaysCase{"one", "1", true}),
                         test::NameOfCase{});

TEST(LiveGameRecorder, AWatchedGameWithoutASessionIsRecordedAsGameOneWhenReplaysAreOn) {
  RankedGameRig g;
  g.bench.system.environment["TVL_RECORD_REPLAYS"] = "1";
  g.state.replays = replays_wanted(g.bench.system);
  log::Capture log;
  g.bench.fake.set_phase("WatchInProgress");
  g.start_game_clock();
  g.play(3);
  auto armed = log.named("recorder armed");
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_EQ(armed[0].field("game_id"), "1");
  EXPECT_EQ(armed[0].field("phase"), "WatchInProgress");
}


// Short segments, so a few of them close within seconds.
constexpr std::int64_t kShortSegmentMs = 1'000;

std::optional<std::string> child_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string read_whole_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LiveGameRecorderOnX, ARankedGameIsCapturedCheckpointedAndKeptFromGameTimeZero) {
  test::GameDisplay x;
  if (!x.ready()) GTEST_SKIP() << "no X server";
  RankedGameRig g;
  auto library = capture::make_library_path(x.desktop);
  g.peers.paths = capture::CapturePaths{nullptr, library.get()};
  g.peers.segment_ms = kShortSegmentMs;
  g.real_pause = 250ms;
  log::Capture log;

  g.enter_game(91);
  // The loading screen, recorded before the game clock runs: until two segments have closed.
  auto closed = [&] { return g.state.recording ? capture::closed_segments(g.state.recording->recorder).size() : 0u; };
  for (int i = 0; i < 80 && closed() < 2; ++i) g.round();
  ASSERT_EQ(log.named("capture started").size(), 1u) << log.text();
  ASSERT_GE(closed(), 2u);
  g.start_game_clock();
  const auto zero_ms = g.rig.loop.clock.unix_millis();
  g.member_kill(2);
  // Until a checkpoint has been written on a multiple of 30 s and three segments from game time 0
  // on have closed, at most 160 rounds (40 s or more). The checkpoint may come on the loading
  // screen or just after game time 0, and a loaded machine closes its segments late.
  auto closed_from_zero = [&] {
    if (!g.state.recording) return std::ptrdiff_t{0};
    auto list = capture::closed_segments(g.state.recording->recorder);
    return std::ranges::count_if(list, [&](const capture::Segment& s) { return s.start_ms >= zero_ms; });
  };
  for (int i = 0; i < 160 && (log.named("recording checkpoint").empty() || closed_from_zero() < 3); ++i) g.round();
  ASSERT_FALSE(log.named("recording checkpoint").empty());
  ASSERT_GE(closed_from_zero(), 3);
  EXPECT_TRUE(in_game(*g.rig.app));
  g.end_game_event();
  g.round();
  g.settle();

  auto stopped = log.named("recorder stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("reason"), "game over");
  auto zero = log.named("footage from game time 0");
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_GE(std::stoi(*zero[0].field("dropped")), 1);

  auto saved = recordings::load_recording(g.folder(91));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->awaiting_moments);
  EXPECT_FALSE(saved->recording);
  ASSERT_GE(saved->segments.size(), 3u);
  for (const auto& s : saved->segments) {
    EXPECT_GT(s.end_ms, saved->clock.offset_ms);
    EXPECT_TRUE(test::probe_video(s.path)) << s.path;
  }
  EXPECT_EQ(g.rig.app->status.get().work_count, 0u);
  EXPECT_FALSE(g.rig.app->status.get().recordingGame);
}

// The numbers of a "segment closed" line: its segment's frames (slots) and the frames taken into
// them, by segment file number.
std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> closed_segment_frames(const log::Capture& log) {
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& e : log.events()) {
    if (!e.message.starts_with("segment closed ")) continue;
    std::map<std::string, std::uint64_t> fields;
    std::istringstream words(e.message.substr(std::string_view("segment closed ").size()));
    for (std::string w; words >> w;)
      if (auto eq = w.find('='); eq != std::string::npos && w.find_first_not_of("0123456789", eq + 1) == std::string::npos)
        fields[w.substr(0, eq)] = std::stoull(w.substr(eq + 1));
    out[static_cast<std::uint32_t>(fields["seg"])] = {fields["frames"], fields["taken"]};
  }
  return out;
}

// The game's window closes mid-game and a new one opens a few seconds later (a reconnect after the
// game crashed): the capture looks for the window again by the same rule and records on into the
// same recording, the gap listed as a hole, and the footage after it real frames that hold the
// kill made after it.
TEST(LiveGameRecorderOnX, AGameWindowThatClosesAndComesBackIsCapturedAgainIntoTheSameRecording) {
  test::GameDisplay x;
  if (!x.ready()) GTEST_SKIP() << "no X server";
  RankedGameRig g;
  auto gpu = capture::make_gpu_path(x.desktop);
  auto library = capture::make_library_path(x.desktop);
  g.peers.paths = capture::CapturePaths{gpu.get(), library.get()};
  g.real_pause = 250ms;
  log::Capture log;
  auto running = [&] { return g.state.recording ? g.state.recording->recorder.shared() : nullptr; };
  auto rounds_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 240 && !done(); ++i) g.round();
    return done();
  };

  g.enter_game(93);
  g.start_game_clock();
  ASSERT_TRUE(rounds_until([&] { return running() && running()->frames_taken.load() >= 30; })) << log.text();
  const auto first = running();
  x.window->close();
  ASSERT_TRUE(rounds_until([&] { return first->ended.load(); })) << log.text();
  g.round();
  x.window = std::make_unique<test::TestWindow>(x.xvfb.display());
  ASSERT_NE(x.window->id(), 0u);
  const auto reopened_ms = g.rig.loop.clock.unix_millis();
  ASSERT_TRUE(rounds_until([&] { return running() != first && running() && running()->frames_taken.load() >= 30; }))
      << log.text();
  const auto kill_at = *g.game.game_time();
  g.member_kill(kill_at);
  const auto played_from = g.rig.loop.clock.steady();
  ASSERT_TRUE(rounds_until([&] { return g.rig.loop.clock.steady() - played_from >= 6s; }));
  g.end_game_event();
  g.round();
  g.settle();

  EXPECT_EQ(log.named("capture started").size(), 2u) << log.text();
  EXPECT_EQ(log.named("capture resumed").size(), 1u) << log.text();
  auto saved = recordings::load_recording(g.folder(93));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->recording);
  // The gap is a hole: from the first capture's last frame to the second one's start, around the
  // new window's opening.
  const auto gap = std::ranges::find_if(saved->holes, [&](const recordings::Hole& h) {
    return h.start_ms < reopened_ms && h.end_ms > reopened_ms - 1'000;
  });
  ASSERT_NE(gap, saved->holes.end()) << test::TempDir::read(g.folder(93) / recordings::kIndexFile);
  // The footage after the gap: segments of real frames, not the last picture repeated.
  const auto frames = closed_segment_frames(log);
  std::size_t after = 0;
  for (const auto& seg : saved->segments) {
    if (seg.start_ms < gap->end_ms) continue;
    ++after;
    const auto n = recordings::segment_index(seg.path).value_or(0);
    ASSERT_TRUE(frames.contains(n)) << seg.path << "\n" << log.text();
    EXPECT_GT(frames.at(n).second * 2, frames.at(n).first) << seg.path;
    EXPECT_TRUE(test::probe_video(seg.path)) << seg.path;
  }
  EXPECT_GE(after, 1u);
  auto [from, to] = clips::wall_window(*saved, kill_at, kill_at + 4);
  EXPECT_GE(clips::footage_ms(saved->segments, from, to), 3'500);
}

// A child's rig over its parent's: the parent's League client and game, the library path on the
// parent's display, the data folder it is given. The library path must outlive the rig's use.
std::shared_ptr<capture::CapturePath> join_parents_game(RankedGameRig& g, const fs::path& data) {
  g.rig.app->data_dir = data;
  g.peers.folder.data_dir = data;
  g.bench.system.environment["VARDEN_LOL_DIR"] = child_env("TVL_LIVE_CHILD_LEAGUE").value_or("");
  auto root = read_whole_file(child_env("TVL_LIVE_CHILD_CA").value_or(""));
  g.peers.client_root = root;
  g.peers.live_root = root;
  g.peers.live_base = child_env("TVL_LIVE_CHILD_GAME").value_or("");
  auto desktop = std::shared_ptr<platform::Desktop>(platform::make_desktop(child_env("DISPLAY").value_or("")));
  auto library = capture::make_library_path(desktop);
  g.peers.paths = capture::CapturePaths{nullptr, library.get()};
  return library;
}

// The recorder side of the killed-recorder test: records the game the parent's fakes script
// until it is killed. Every round is a checkpoint round (the virtual clock moves 30 s a round).
TEST(LiveRecorderChild, RecordsUntilKilled) {
  auto data = child_env("TVL_LIVE_CHILD_DATA");
  if (!data) GTEST_SKIP() << "run by the killed-recorder test";
  RankedGameRig g;
  auto library = join_parents_game(g, *data);
  g.peers.segment_ms = kShortSegmentMs;
  g.rig.loop.advance(std::chrono::seconds(kCheckpointEveryS - g.now_s() % kCheckpointEveryS));
  for (;;) {
    g.rig.loop.run(live_round(g.state, g.peers));
    std::this_thread::sleep_for(300ms);
    g.rig.loop.advance(std::chrono::seconds(kCheckpointEveryS));
  }
}

// Segments of the stepped-clock test: long enough to be killed halfway through one.
constexpr std::int64_t kSteppedSegmentMs = 4'000;

// The recorder side of the stepped-clock test, in real time: its wall clock starts about an hour
// behind the system's, whose time the files take (as if the system clock had been stepped since
// the game's start), and is stepped forward to it a few rounds into the game (a time sync). The
// first checkpoint comes within seconds; the recorder runs until it is killed.
TEST(LiveRecorderSteppedChild, RecordsUntilKilled) {
  auto data = child_env("TVL_LIVE_STEP_DATA");
  if (!data) GTEST_SKIP() << "run by the stepped-clock test";
  RankedGameRig g;
  auto library = join_parents_game(g, *data);
  g.peers.segment_ms = kSteppedSegmentMs;
  auto& clock = g.rig.loop.clock;
  const auto system_s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  clock.set_wall(runtime::SystemTime{} + system_s - 1h - system_s % kCheckpointEveryS + 22s);
  auto last = std::chrono::steady_clock::now();
  for (int round = 0;; ++round) {
    if (round == 12) clock.set_wall(clock.now() + 1h);
    g.rig.loop.run(live_round(g.state, g.peers));
    std::this_thread::sleep_for(250ms);
    const auto now = std::chrono::steady_clock::now();
    g.rig.loop.advance(now - last);
    last = now;
  }
}

std::string self_program() { return fs::read_symlink("/proc/self/exe").string(); }

// The environment of a child recorder over this rig's League client and game on `x`, its data
// folder `data` (made here) named by `data_name`.
std::map<std::string, std::string> child_peers(RankedGameRig& g, const test::GameDisplay& x, const char* data_name,
                                               const fs::path& data) {
  fs::create_directories(data / "recordings");
  auto ca = g.rig.dir.path() / "ca.pem";
  std::ofstream(ca) << g.bench.ca.root_pem;
  return {{data_name, data.string()},
          {"TVL_LIVE_CHILD_LEAGUE", (g.bench.dir.path() / "League of Legends").string()},
          {"TVL_LIVE_CHILD_CA", ca.string()},
          {"TVL_LIVE_CHILD_GAME", g.game.base()},
          {"DISPLAY", x.xvfb.display()}};
}

TEST(LiveRecorderKilled, EveryClosedSegmentIsListedAgainAndPlays) {
  test::GameDisplay x;
  if (!x.ready()) GTEST_SKIP() << "no X server";
  RankedGameRig g;
  g.enter_game(92);
  g.game.set_game_time(100);
  auto data = g.rig.dir.path() / "child-data";
  test::Child child(self_program(), {"--gtest_filter=LiveRecorderChild.RecordsUntilKilled"},
                    child_peers(g, x, "TVL_LIVE_CHILD_DATA", data));
  auto folder = data / "recordings" / "92";
  // A few checkpoints: the index lists at least four closed segments.
  ASSERT_TRUE(test::eventually(
      [&] {
        auto r = recordings::load_recording(folder);
        return r && r->recording && r->segments.size() >= 4;
      },
      60s))
      << child.output();
  child.signal(SIGKILL);
  child.wait(10s);
  auto before = recordings::load_recording(folder).value();
  const auto files_written = recordings::next_segment_index(folder);

  auto recovered = recordings::recover_recordings(data / "recordings", {}, kShortSegmentMs,
                                                  g.rig.loop.clock.unix_millis());
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].game_id, 92);
  auto after = recordings::load_recording(folder);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->recording);
  for (const auto& s : before.segments) {
    auto listed = std::ranges::any_of(after->segments, [&](const recordings::Segment& a) {
      return recordings::same_file_name(a.path, s.path);
    });
    EXPECT_TRUE(listed) << s.path;
  }
  for (const auto& s : after->segments) EXPECT_TRUE(test::probe_video(s.path)) << s.path;
  // Only the segment being written when the recorder was killed may be missing.
  EXPECT_GE(after->segments.size() + 1, files_written);
}

// The segment files of a folder that carry labels.
std::size_t labelled_files(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (recordings::segment_index(e.path()))
      if (auto layout = media::segment_layout(e.path()); layout && layout->labels) ++n;
  return n;
}

// The segment files of a folder as they lie, a line each, for a failure's message.
std::string footage_files(const fs::path& folder) {
  std::ostringstream out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    out << e.path().filename().string();
    if (auto l = media::segment_layout(e.path()))
      out << " size " << l->size << (l->whole ? " whole" : "") << (l->moov ? " moov" : "") << (l->mdat ? " mdat" : "")
          << (l->fragments ? " fragments" : "")
          << (l->labels ? " labels " + std::to_string(l->labels->start_ms) + ".." + std::to_string(l->labels->end_ms) : "");
    out << "\n";
  }
  return out.str();
}

// The wall clock stepped since the game's start, then the recorder killed mid-segment: recovery
// places every segment found on the recording's own timeline, which its game clock shares, so
// each lies at its game time (the file times are an hour off it) and the one being written keeps
// all but its last fragment.
TEST(LiveRecorderKilled, AClockStepThenAKillMisplacesNoSegment) {
  test::GameDisplay x;
  if (!x.ready()) GTEST_SKIP() << "no X server";
  RankedGameRig g;
  g.enter_game(93);
  const auto started = std::chrono::steady_clock::now();
  auto game_time = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  g.game.set_game_time(0);
  auto data = g.rig.dir.path() / "child-data";
  test::Child child(self_program(), {"--gtest_filter=LiveRecorderSteppedChild.RecordsUntilKilled"},
                    child_peers(g, x, "TVL_LIVE_STEP_DATA", data));
  const auto folder = data / "recordings" / "93";
  // A checkpoint listed the first segments; two more were written since, the last one open with
  // more than a second of it in whole fragments.
  std::size_t listed = 0;
  auto open_for_ms = [&](const fs::path& file) {
    auto layout = media::segment_layout(file);
    return layout && layout->fragments && layout->labels ? layout->labels->end_ms - layout->labels->start_ms : 0;
  };
  ASSERT_TRUE(test::eventually(
      [&] {
        g.game.set_game_time(game_time());
        auto r = recordings::load_recording(folder);
        if (r && r->recording && listed == 0) listed = r->segments.size();
        const auto open = folder / ("seg-" + std::to_string(recordings::next_segment_index(folder)) + ".mp4");
        return listed > 0 && labelled_files(folder) >= listed + 2 && open_for_ms(open) >= 1'500;
      },
      90s))
      << child.output();
  const double killed_at = game_time();
  child.signal(SIGKILL);
  child.wait(10s);
  const auto killed_with = footage_files(folder);

  ASSERT_EQ(recordings::recover_recordings(data / "recordings", {}, kSteppedSegmentMs, g.rig.loop.clock.unix_millis()).size(),
            1u);
  auto after = recordings::load_recording(folder);
  ASSERT_TRUE(after);
  ASSERT_TRUE(after->clock.synced);
  ASSERT_GE(after->segments.size(), listed + 2) << "killed with:\n" << killed_with << "recovered:\n" << footage_files(folder);
  auto at = [&](std::int64_t ms) { return (ms - after->clock.offset_ms) / 1000.0; };
  for (std::size_t i = 0; i < after->segments.size(); ++i) {
    const auto& s = after->segments[i];
    EXPECT_TRUE(test::probe_video(s.path)) << s.path;
    EXPECT_GE(at(s.start_ms), -2.0) << s.path;
    EXPECT_LE(at(s.end_ms), killed_at + 1) << s.path;
    if (i > 0) {
      EXPECT_GE(s.start_ms, after->segments[i - 1].end_ms) << s.path;
      EXPECT_LT(s.start_ms - after->segments[i - 1].end_ms, 2'000) << s.path;
    }
  }
  EXPECT_GE(at(after->segments.back().end_ms), killed_at - 3) << after->segments.back().path;
}

}  // namespace
}  // namespace tvl::tasks
