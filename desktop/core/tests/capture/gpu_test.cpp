// The GPU path on a private X server with the stand-in game window: real segment files, their
// numbering, the hole of a minimised window, the starts that fail, the failures that keep frames
// from the file and say so, a display that stops answering, and the priority of its threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "capture/gpu.hpp"
#include "capture/health.hpp"
#include "capture/path.hpp"
#include "log/log.hpp"
#include "media/segment_layout.hpp"
#include "platform/factories.hpp"
#include "platform/system.hpp"
#include "recordings/footage.hpp"
#include "recordings/store.hpp"
#include "runtime/thread_name.hpp"
#include "support/fake_desktop.hpp"
#include "support/ffprobe.hpp"
#include "support/full_disk.hpp"
#include "support/process.hpp"
#include "support/real_app.hpp"
#include "support/stepped_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"
#include "support/xvfb.hpp"

namespace tvl::capture {
namespace {

using namespace std::chrono_literals;

// How long a real capture may take to reach what a test waits for, on a loaded machine.
constexpr auto kCaptureLimit = 60s;
// How long the window stays minimised, in slots of the 30 a second the pacing fills with repeats
// after the last frame taken: 1.5 s of the capture's own timeline, however late its threads run.
constexpr std::uint64_t kMinimisedSlots = 45;

RecordingProfile profile_720p30() {
  RecordingProfile p;
  p.encoder_label = "GPU";
  p.video = true;
  p.tier = 2;
  p.height = 720;
  p.fps = 30;
  p.bitrate = 6'000'000;
  p.segment_s = 20;
  return p;
}

class GpuCaptureOnX : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ready()) GTEST_SKIP() << "no X server";
    window_ = x_.window.get();
    desktop_ = x_.desktop;
  }
  test::GameDisplay x_;
  test::TestWindow* window_ = nullptr;
  std::shared_ptr<platform::Desktop> desktop_;
  test::TempDir dir_;
};

TEST_F(GpuCaptureOnX, RecordsNumberedH264SegmentsAtAConstantRate) {
  auto folder = dir_.path() / "4242";
  std::filesystem::create_directories(folder);
  for (int n = 1; n <= 7; ++n) dir_.write("4242/seg-" + std::to_string(n) + ".mp4", "old");
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 2'000, 30, 8'000'000}, profile_720p30());
  ASSERT_TRUE(capture) << capture.error().text();
  auto shared = capture->shared();
  // Two segments closed and real grabs, not only repeats (a loaded machine grabs fewer than the
  // 30 a second); the third is open at the stop.
  ASSERT_TRUE(test::eventually([&] { return shared->segments_closed.load() >= 2 && shared->frames_taken.load() > 40; },
                               kCaptureLimit));
  EXPECT_EQ(encoder_name(*capture), "libx264");
  auto segments = stop_gpu_capture(std::move(*capture));
  // On a loaded machine a frame the encoder could not take in time is let go for a newer one.
  const bool let_go = shared->frames_dropped.load() > 0;

  ASSERT_GE(segments.size(), 3u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(std::filesystem::path(segments[i].path).filename(), "seg-" + std::to_string(8 + i) + ".mp4");
    auto facts = test::probe_video(segments[i].path);
    ASSERT_TRUE(facts) << segments[i].path;
    EXPECT_EQ(facts->codec, "h264");
    EXPECT_EQ(facts->width, 1280u);
    EXPECT_EQ(facts->height, 720u);
    EXPECT_EQ(facts->frame_rate, "30/1");
    // The timeline may run a few slots ahead of the clock under scheduling jitter, never behind.
    double span_s = (segments[i].end_ms - segments[i].start_ms) / 1000.0;
    EXPECT_NEAR(facts->duration_s, span_s, 0.1 * span_s + 0.07);
    if (let_go) {
      // The slots of frames let go for newer ones stay empty: fewer samples than slots, none extra.
      EXPECT_LE(static_cast<double>(facts->frames), 30 * facts->duration_s + 1);
    } else {
      EXPECT_NEAR(static_cast<double>(facts->frames), 30 * facts->duration_s, 0.02 * 30 * facts->duration_s);
      EXPECT_NEAR(facts->duration_s, facts->frames / 30.0, 0.001);  // every packet has its duration
      EXPECT_NEAR(static_cast<double>(facts->frames), 30 * span_s, 0.1 * 30 * span_s + 2);
    }
    if (i > 0) {
      EXPECT_GE(segments[i].start_ms, segments[i - 1].end_ms);
    }
  }
  // A segment ends at its last frame before its length: on a loaded machine that frame may come
  // up to the 500 ms of a hole early (a longer gap is filled with repeats up to the present), and
  // the frame that starts the next one up to a second late.
  EXPECT_GE(segments[0].end_ms - segments[0].start_ms, 1'500);
  EXPECT_LE(segments[0].end_ms - segments[0].start_ms, 3'000);
  // The writer opened ahead is deleted.
  EXPECT_FALSE(std::filesystem::exists(folder / ("seg-" + std::to_string(8 + segments.size()) + ".mp4")));
  EXPECT_EQ(shared->segments_closed.load(), segments.size());
  EXPECT_EQ(shared->finishing.load(), 0u);
  EXPECT_EQ(shared->capture_size.load(), (std::uint64_t{1280} << 32) | 720);
  EXPECT_FALSE(shared->last_error.get()) << *shared->last_error.get();
  // Each of the recorder's stages counted its processor time.
  EXPECT_GT(shared->grab_cpu_ns.load(), 0u);
  EXPECT_GT(shared->convert_cpu_ns.load(), 0u);
  EXPECT_GT(shared->encode_cpu_ns.load(), 0u);
  EXPECT_GT(shared->write_cpu_ns.load(), 0u);
}

TEST_F(GpuCaptureOnX, MinimisedWindowGivesOneHoleAndRepeatsKeepTheRate) {
  log::Capture logs;
  auto folder = dir_.path() / "77";
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 20'000, 30, 8'000'000}, profile_720p30());
  ASSERT_TRUE(capture);
  auto shared = capture->shared();
  ASSERT_TRUE(test::eventually([&] { return shared->frames_taken.load() >= 10; }, kCaptureLimit));
  const auto minimised_at = std::chrono::steady_clock::now();
  window_->minimise();
  ASSERT_TRUE(test::eventually([&] { return desktop_->minimised(window_->id()); }, kCaptureLimit));
  const auto minimised_ms = wall_clock_ms();
  // The minimised stretch itself, which the hole is measured against: it lasts until the pacing
  // has seen the hole and filled it with repeats, whenever a loaded machine lets it run. Frames
  // grabbed before the minimising may still wait for the encoder and fill slots with repeats of
  // their own, so the count starts again at each frame taken: only the pacing adds slots then.
  auto taken = shared->frames_taken.load();
  auto slots_from = shared->slots.load();
  ASSERT_TRUE(test::eventually(
      [&] {
        const auto now_taken = shared->frames_taken.load();
        const auto slots = shared->slots.load();
        if (now_taken != taken) {
          taken = now_taken;
          slots_from = slots;
          return false;
        }
        // A frame written between the two reads counts from the next look.
        return slots >= slots_from + kMinimisedSlots && shared->frames_taken.load() == now_taken;
      },
      kCaptureLimit));
  const auto taken_before_restore = shared->frames_taken.load();
  const auto restored_ms = wall_clock_ms();
  window_->restore();
  ASSERT_TRUE(test::eventually([&] { return shared->frames_taken.load() > taken_before_restore; }, kCaptureLimit));
  const auto resumed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - minimised_at).count();
  ASSERT_TRUE(test::eventually([&] { return shared->frames_taken.load() >= taken_before_restore + 10; }, kCaptureLimit));
  auto segments = stop_gpu_capture(std::move(*capture));

  // One hole spans the minimised stretch: it ends with the first frame after the restore, and
  // starts with the last one before the minimising, which a loaded machine may grab up to a
  // second early. A starved capture may leave holes of its own before and after it, and hand on
  // a frame grabbed before the minimising only once the window is down.
  auto holes = shared->holes.get();
  std::vector<Hole> minimised;
  std::uint64_t holes_ms = 0;
  for (const auto& h : holes) {
    if (h.start_ms < restored_ms && h.end_ms > restored_ms) minimised.push_back(h);
    holes_ms += static_cast<std::uint64_t>(h.end_ms - h.start_ms);
  }
  ASSERT_EQ(minimised.size(), 1u) << holes.size() << " holes";
  EXPECT_LT(minimised[0].start_ms, minimised_ms + 1'000);
  EXPECT_GE(minimised[0].end_ms - minimised[0].start_ms, 1'200);
  EXPECT_LE(minimised[0].end_ms - minimised[0].start_ms, resumed_ms + 1'000);
  EXPECT_EQ(shared->holes_ms.load(), holes_ms);
  bool logged = false;
  for (const auto& e : logs.events())
    if (e.message == "recording hole" && e.field("minimized") == "true") logged = true;
  EXPECT_TRUE(logged);
  ASSERT_EQ(segments.size(), 1u);
  auto facts = test::probe_video(segments[0].path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->frame_rate, "30/1");
  double span_s = (segments[0].end_ms - segments[0].start_ms) / 1000.0;
  EXPECT_NEAR(static_cast<double>(facts->frames), 30 * span_s, 0.1 * 30 * span_s + 2);  // repeats filled the hole
}

// The wall clock stepped back an hour and then forward two while recording (a time sync, a
// resume): segments go on rotating at their length, each listed as long as its media, one after
// the other, with no hole.
TEST_F(GpuCaptureOnX, AWallClockStepMovesNoSegmentAndMakesNoHole) {
  test::SteppedClock clock;
  RecordingConfig config{dir_.path() / "12", 2'000, 30, 8'000'000};
  config.clock = &clock;
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), config, profile_720p30());
  ASSERT_TRUE(capture);
  auto shared = capture->shared();
  auto closed = [&](std::uint64_t n) {
    return test::eventually([&] { return shared->segments_closed.load() >= n; }, kCaptureLimit);
  };
  ASSERT_TRUE(closed(1));
  clock.step(-1h);
  EXPECT_TRUE(closed(3));
  clock.step(2h);
  EXPECT_TRUE(closed(5));
  auto segments = stop_gpu_capture(std::move(*capture));

  ASSERT_GE(segments.size(), 5u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto facts = test::probe_video(segments[i].path);
    ASSERT_TRUE(facts) << segments[i].path;
    double span_s = (segments[i].end_ms - segments[i].start_ms) / 1000.0;
    EXPECT_NEAR(static_cast<double>(facts->frames), 30 * span_s, 0.1 * 30 * facts->duration_s + 2) << i;
    if (i > 0) {
      EXPECT_GE(segments[i].start_ms, segments[i - 1].end_ms) << i;
      EXPECT_LT(segments[i].start_ms - segments[i - 1].end_ms, 1'000) << i;
    }
  }
  for (const auto& h : shared->holes.get()) EXPECT_LT(h.end_ms - h.start_ms, 60'000);
  EXPECT_LT(shared->holes_ms.load(), 60'000u);
}

// A full disk: the open segment's writes fail and so does each new writer's, which is tried once
// a segment length and leaves no empty file; once there is room again the recording goes on.
TEST_F(GpuCaptureOnX, AFullDiskTriesOneWriterASegmentLengthAndLeavesNoEmptyFile) {
  log::Capture logs;
  constexpr std::uint64_t kSegmentMs = 2'000;
  auto folder = dir_.path() / "8";
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, kSegmentMs, 30, 8'000'000},
                                   profile_720p30());
  ASSERT_TRUE(capture);
  auto shared = capture->shared();
  ASSERT_TRUE(test::eventually([&] { return shared->segments_closed.load() >= 1; }, kCaptureLimit));
  auto failed_opens = [&] {
    std::size_t n = 0;
    for (const auto& e : logs.named("segment writer opened")) n += e.field("ok") == "false" ? 1 : 0;
    return n;
  };
  {
    test::FullDisk disk;
    const auto full_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::eventually([&] { return failed_opens() >= 3; }, kCaptureLimit));
    // The first try may fail at once, each later one a segment length after the one before.
    EXPECT_GE(std::chrono::steady_clock::now() - full_at, std::chrono::milliseconds(2 * kSegmentMs - 500));
    // The third try has just cleared its file, and the next comes a segment length later.
    for (const auto& e : std::filesystem::directory_iterator(folder))
      EXPECT_GT(e.file_size(), 0u) << e.path().filename();
  }
  const auto closed = shared->segments_closed.load();
  ASSERT_TRUE(test::eventually([&] { return shared->segments_closed.load() >= closed + 2; }, kCaptureLimit));
  auto segments = stop_gpu_capture(std::move(*capture));
  EXPECT_TRUE(test::probe_video(segments.back().path));
}

constexpr const char* kChildFolder = "TVL_TEST_RECORD_INTO";
constexpr const char* kChildDisplay = "TVL_TEST_RECORD_DISPLAY";
constexpr std::int64_t kChildSegmentMs = 8'000;

// The recording the test below kills: the game window of the display it is given, recorded into
// the folder it is given in 8 s segments, until the process is killed.
TEST(GpuCaptureChild, RecordsUntilKilled) {
  auto folder = test::inner_run_flag(kChildFolder);
  if (!folder) GTEST_SKIP() << "run by GpuCaptureOnX.AKilledRecordingIsRecoveredWhereItsMediaLies";
  std::shared_ptr<platform::Desktop> desktop = platform::make_desktop(test::inner_run_flag(kChildDisplay).value_or(""));
  auto capture = start_gpu_capture(desktop, std::string(kGameWindowTitle),
                                   RecordingConfig{*folder, kChildSegmentMs, 30, 8'000'000}, profile_720p30());
  ASSERT_TRUE(capture) << capture.error().text();
  for (;;) ::pause();
}

// The labels of a segment file still being written, as its last whole fragment left them.
std::optional<media::SegmentLabels> open_labels(const std::filesystem::path& file) {
  auto layout = media::segment_layout(file);
  if (!layout || !layout->fragments) return std::nullopt;
  return layout->labels;
}

// A recording killed mid-segment: recovery lists every segment, the one being written too, where
// the recording's own labels put it, never by file times (which trail a finish behind a busy
// encoder). The open one keeps all but what the kill took, at most about its last fragment.
TEST_F(GpuCaptureOnX, AKilledRecordingIsRecoveredWhereItsMediaLies) {
  auto folder = dir_.path() / "31";
  std::filesystem::create_directories(folder);
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  test::Child child(self, {"--gtest_filter=GpuCaptureChild.RecordsUntilKilled"},
                    {{kChildFolder, folder.string()}, {kChildDisplay, x_.xvfb.display()}});
  // The second segment 3 s in, then killed right after its next fragment reached the file.
  const auto open = folder / "seg-2.mp4";
  ASSERT_TRUE(test::eventually(
      [&] {
        auto l = open_labels(open);
        return recordings::mp4_complete(folder / "seg-1.mp4") && l && l->end_ms - l->start_ms >= 3'000;
      },
      kCaptureLimit))
      << child.output();
  const auto seen = open_labels(open).value();
  ASSERT_TRUE(test::eventually([&] { return open_labels(open).value_or(seen).end_ms > seen.end_ms; }, kCaptureLimit));
  const auto last = open_labels(open).value();
  const auto killed_ms = wall_clock_ms();
  child.signal(SIGKILL);
  ASSERT_TRUE(child.wait(kCaptureLimit));

  auto recovered = recordings::recover_recordings(dir_.path(), {}, kChildSegmentMs, wall_clock_ms());
  ASSERT_EQ(recovered.size(), 1u);
  auto index = recordings::load_recording(folder);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->segments.size(), 2u);
  for (std::size_t i = 0; i < index->segments.size(); ++i) {
    const auto& s = index->segments[i];
    EXPECT_TRUE(recordings::mp4_complete(s.path)) << s.path;
    auto facts = test::probe_video(s.path);
    ASSERT_TRUE(facts) << s.path;
    EXPECT_NEAR((s.end_ms - s.start_ms) / 1000.0, facts->duration_s, 0.2) << s.path;
    if (i > 0) {
      EXPECT_GE(s.start_ms, index->segments[i - 1].end_ms) << s.path;
    }
  }
  const auto& kept = index->segments.back();
  EXPECT_EQ(std::filesystem::path(kept.path).filename(), "seg-2.mp4");
  EXPECT_EQ(kept.start_ms, last.start_ms);
  EXPECT_GE(kept.end_ms, last.end_ms);
  EXPECT_GE(kept.end_ms, killed_ms - 2'000);
}

constexpr const char* kLoweredDisplay = "TVL_TEST_LOWERED_DISPLAY";

// The nice value of each thread of this process by its name (the lowest when names repeat).
std::map<std::string, int> nice_by_thread() {
  std::map<std::string, int> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoul(task.path().filename().string())));
    if (errno != 0) continue;
    auto [it, added] = out.emplace(name, nice);
    if (!added) it->second = std::min(it->second, nice);
  }
  return out;
}

// The child of the test below: a thread of the program already running, then the program put
// below normal priority as it is at its start, then a recording and a thread started after it.
// Prints "<thread> <nice>" for every thread.
TEST(GpuCaptureChild, RecordsInALoweredProgram) {
  auto display = test::inner_run_flag(kLoweredDisplay);
  if (!display) GTEST_SKIP() << "run by GpuCaptureOnX.TheCaptureThreadsKeepNormalPriorityWhileTheProgramRunsBelowIt";
  std::atomic<bool> release{false};
  auto waiting = [&](const char* name) {
    return std::thread([&release, name] {
      runtime::name_this_thread(name);
      test::eventually([&] { return release.load(); }, kCaptureLimit);
    });
  };
  auto before = waiting("tvl-test-before");
  ASSERT_TRUE(platform::make_system()->lower_priority());
  test::TempDir dir;
  auto capture = start_gpu_capture(platform::make_desktop(*display), std::string(kGameWindowTitle),
                                   RecordingConfig{dir.path() / "15", 20'000, 30, 8'000'000}, profile_720p30());
  ASSERT_TRUE(capture) << capture.error().text();
  auto after = waiting("tvl-test-after");
  EXPECT_TRUE(test::eventually([&] { return capture->shared()->frames_taken.load() >= 5; }, kCaptureLimit));
  for (const auto& [name, nice] : nice_by_thread()) std::printf("thread %s %d\n", name.c_str(), nice);
  release = true;
  before.join();
  after.join();
  stop_gpu_capture(std::move(*capture));
}

// The program runs below normal priority, every thread of it, but the capture's (its reader, its
// encode thread and the encoder's workers) keep the normal one, so a game that takes every core
// does not starve the recording.
TEST_F(GpuCaptureOnX, TheCaptureThreadsKeepNormalPriorityWhileTheProgramRunsBelowIt) {
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  test::Child child(self, {"--gtest_filter=GpuCaptureChild.RecordsInALoweredProgram"},
                    {{kLoweredDisplay, x_.xvfb.display()}});
  ASSERT_EQ(child.wait(kCaptureLimit), 0) << child.output();
  std::map<std::string, int> nice;
  std::istringstream out(child.output());
  for (std::string line; std::getline(out, line);) {
    std::istringstream words(line);
    std::string head, name;
    int value = 0;
    if (words >> head >> name >> value && head == "thread") nice[name] = value;
  }
  for (const char* name : {"tvl-gpu-capture", "tvl-gpu-encode", "tvl-encoder"})
    EXPECT_EQ(nice.count(name) ? nice[name] : -1, 0) << name << "\n" << child.output();
  for (const char* name : {"tvl-test-before", "tvl-test-after"})
    EXPECT_GT(nice.count(name) ? nice[name] : -1, 0) << name << "\n" << child.output();
}

TEST_F(GpuCaptureOnX, ClosedWindowEndsTheCaptureAndTheStopListsWhatWasWritten) {
  auto folder = dir_.path() / "5";
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 20'000, 30, 8'000'000}, profile_720p30());
  ASSERT_TRUE(capture);
  auto shared = capture->shared();
  ASSERT_TRUE(test::eventually([&] { return shared->frames_taken.load() >= 5; }, kCaptureLimit));
  window_->close();
  ASSERT_TRUE(test::eventually([&] { return shared->ended.load(); }, kCaptureLimit));
  auto segments = stop_gpu_capture(std::move(*capture));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_TRUE(test::probe_video(segments[0].path));
}

TEST_F(GpuCaptureOnX, StopRightAfterTheStartLeavesNoFile) {
  auto folder = dir_.path() / "9";
  window_->minimise();  // no frame reaches the writer
  ASSERT_TRUE(test::eventually([&] { return desktop_->minimised(window_->id()); }, kCaptureLimit));
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 20'000, 30, 8'000'000}, profile_720p30());
  ASSERT_TRUE(capture);
  auto segments = stop_gpu_capture(std::move(*capture));
  EXPECT_TRUE(segments.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// What the status makes of a capture that runs without taking frames for 20 s.
RecorderState stalled_health(const RecorderShared& shared) {
  HealthInput in;
  in.armed = true;
  in.armed_s = 60;
  in.video = true;
  in.alive = true;
  in.stall_s = 20;
  in.error = shared.last_error.get();
  return capture_health(in);
}

// A segment file that cannot be made (a plain file stands where the folder was): the first failed
// open is the recording's last error at once, and an encoder fault; the next try waits a segment
// length.
TEST_F(GpuCaptureOnX, AWriterThatCannotOpenIsTheLastErrorAtOnceAndAnEncoderFault) {
  log::Capture logs;
  auto folder = dir_.path() / "6";
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{folder, 10'000, 30, 8'000'000},
                                   profile_720p30());
  ASSERT_TRUE(capture);
  auto shared = capture->shared();
  std::filesystem::rename(folder, dir_.path() / "6-moved");
  dir_.write("6", "not a folder");
  ASSERT_TRUE(test::eventually([&] { return shared->last_error.get().has_value(); }, kCaptureLimit));
  std::size_t failed_opens = 0;
  for (const auto& e : logs.named("segment writer opened")) failed_opens += e.field("ok") == "false" ? 1 : 0;
  EXPECT_EQ(failed_opens, 1u);
  EXPECT_TRUE(shared->last_error.get()->starts_with("encoder: segment writer not opened: ")) << *shared->last_error.get();
  EXPECT_EQ(stalled_health(*shared), RecorderState(rec::Error{"encoder"}));
  stop_gpu_capture(std::move(*capture));
}

// The X server stopped mid-recording (SIGSTOP), as a display server that hangs: the capture gives
// up within seconds, says so once and ends; the owner's calls answer at once all along; the stop
// lists what was written and a new start finds no window, both while the server is still stopped.
TEST_F(GpuCaptureOnX, ADisplayThatStopsAnsweringEndsTheCaptureWithinSecondsAndFreezesNothing) {
  log::Capture logs;
  auto capture = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{dir_.path() / "13", 2'000, 30, 8'000'000},
                                   profile_720p30());
  ASSERT_TRUE(capture);
  auto shared = capture->shared();
  ASSERT_TRUE(test::eventually([&] { return shared->segments_closed.load() >= 1 && shared->frames_taken.load() > 10; },
                               kCaptureLimit));
  const pid_t server = x_.xvfb.pid();
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  std::atomic<bool> done{false};
  test::Watchdog resume([&] { return done.load(); }, [server] { ::kill(server, SIGCONT); }, kCaptureLimit);

  std::chrono::steady_clock::duration slowest{};
  EXPECT_TRUE(test::eventually(
      [&] {
        const auto began = std::chrono::steady_clock::now();
        (void)encoder_name(*capture);
        (void)recorder_stats(*shared);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
        return shared->ended.load();
      },
      kCaptureLimit));
  EXPECT_LT(slowest, 2s);
  EXPECT_EQ(shared->last_error.get(), "capture: the display did not answer");
  EXPECT_EQ(logs.named("display not answering").size(), 1u);
  auto segments = stop_gpu_capture(std::move(*capture));
  auto again = start_gpu_capture(desktop_, std::string(kGameWindowTitle), RecordingConfig{dir_.path() / "14", 2'000, 30, 8'000'000},
                                 profile_720p30());
  done = true;
  EXPECT_FALSE(resume.timed_out()) << "the server was let go before the capture had given up";
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CaptureStartError::window_not_found());
  ASSERT_FALSE(segments.empty());
  for (const auto& s : segments) EXPECT_TRUE(test::probe_video(s.path)) << s.path;
}

TEST(GpuCapture, AGrabThatKeepsFailingIsTheLastError) {
  test::GameDisplay x({}, 16);  // 16-bit pixels, which the capture cannot read
  if (!x.ready()) GTEST_SKIP() << "no X server";
  test::TempDir dir;
  auto capture = start_gpu_capture(x.desktop, std::string(kGameWindowTitle), RecordingConfig{dir.path() / "7", 20'000, 30, 8'000'000},
                                   profile_720p30());
  ASSERT_TRUE(capture) << capture.error().text();
  auto shared = capture->shared();
  ASSERT_TRUE(test::eventually([&] { return shared->last_error.get().has_value(); }, kCaptureLimit));
  EXPECT_EQ(shared->last_error.get(), "capture: window pixels of another depth than 24 or 32 bits");
  EXPECT_EQ(shared->frames_taken.load(), 0u);
  EXPECT_EQ(stalled_health(*shared), RecorderState(rec::Error{"noFrames"}));
  EXPECT_TRUE(stop_gpu_capture(std::move(*capture)).empty());
}

TEST(GpuCapture, MissingWindowFailsBeforeAnythingIsMade) {
  test::TempDir dir;
  auto desktop = std::make_shared<test::FakeDesktop>();
  desktop->put(1, {"League of Legends (TM) Client ", {0, 0, 1280, 720}, false});
  auto capture = start_gpu_capture(desktop, std::string(kGameWindowTitle), RecordingConfig{dir.path() / "1", 20'000, 30, 8'000'000},
                                   profile_720p30());
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().text(), "game window not found");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "1"));
}

}  // namespace
}  // namespace tvl::capture
