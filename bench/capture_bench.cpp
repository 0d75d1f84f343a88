// Capture costs: NV12 conversion time per frame (ours beside the swscale path it replaced at the
// output size), and the GPU path's stand-in recording 720p30 side by side with an ffmpeg
// x11grab + libx264 recording of the same window with the same encoder settings (preset, tune,
// constant bit rate, key-frame interval), both on a private X server with the stand-in game
// window, in turn, several rounds of 20 s each. Run it pinned (`taskset -c 6,7`): the recorder's
// threads and the ffmpeg program then share the same two cores. Figures per round: processor
// seconds per recorded second, resident memory (peak and steady), dropped and repeated frames,
// distinct frames taken per second (ours: `frames_taken`; ffmpeg: frames less duplicates), and
// our processor time split by thread name; then min / median / max over the rounds.
// TVL_BENCH_ROUNDS sets the number of rounds (3). TVL_BENCH_BUSY_LOOPS=<n> runs that many busy
// loops beside both recorders, on the processors the benchmark is pinned to (`taskset -c 4-7`
// for four), for the figures under contention. TVL_BENCH_LOWERED=1 puts the benchmark below
// normal priority as the program puts itself at its start (the recorder's threads keep the
// normal one; the ffmpeg program and the loops are started at normal priority too).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "capture/gpu.hpp"
#include "capture/nv12.hpp"
#include "media/h264.hpp"
#include "platform/factories.hpp"
#include "platform/threads.hpp"
#include "proc_sample.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace tvl;
using namespace std::chrono_literals;

constexpr auto kRecording = 20s;
constexpr auto kSampleEvery = 200ms;
constexpr auto kSteadyFrom = 5s;  // resident memory sampled after this is the steady figure
constexpr int kDefaultRounds = 3;
constexpr std::uint32_t kBitrate = 6'000'000;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kKeyInterval = 60;  // frames: the recorder's key frame every 2 s
constexpr const char* kEncoderThreads = "tvl-encoder";

// A positive whole number from the environment, else `fallback`.
int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(0, std::atoi(v)) : fallback;
}

double cpu_seconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void BM_Nv12Conversion(benchmark::State& state) {
  capture::Size source{static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
  auto pool = capture::Nv12Pool::create({1280, 720});
  auto frame = (*pool)->take();
  std::vector<std::uint8_t> bgra(std::size_t{source.width} * source.height * 4, 0x80);
  capture::Nv12Converter conv(source, {1280, 720});
  for (auto _ : state) {
    conv.convert(bgra.data(), source.width * 4, *frame);
    benchmark::DoNotOptimize(frame->data[0][0]);
  }
}
BENCHMARK(BM_Nv12Conversion)->Args({1280, 720})->Args({1920, 1080})->Args({1600, 1200})->Unit(benchmark::kMillisecond);

// The conversion a 720p picture took before the row converter: swscale, unscaled, same settings.
void BM_Nv12SwscaleUnscaled720p(benchmark::State& state) {
  auto pool = capture::Nv12Pool::create({1280, 720});
  auto frame = (*pool)->take();
  std::vector<std::uint8_t> bgra(std::size_t{1280} * 720 * 4, 0x80);
  SwsContext* sws =
      sws_getContext(1280, 720, AV_PIX_FMT_BGRA, 1280, 720, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const std::uint8_t* src[1] = {bgra.data()};
  int src_stride[1] = {1280 * 4};
  for (auto _ : state) {
    sws_scale(sws, src, src_stride, 0, 720, frame->data, frame->linesize);
    benchmark::DoNotOptimize(frame->data[0][0]);
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_Nv12SwscaleUnscaled720p)->Unit(benchmark::kMillisecond);


// One recording's figures.
struct Round {
  double cpu_per_recorded_s = 0;
  double recorded_s = 0;
  double rss_peak_mb = 0;
  double rss_steady_mb = 0;  // median of the samples after kSteadyFrom
  double dropped = 0;
  double repeated = 0;
  double taken_fps = 0;  // distinct frames read from the window per second of the recording
  std::map<std::string, double> thread_s;  // ours only: processor seconds by thread name
  // Ours only: the encoder's share (its threads and the calls into it) and the recorder's own
  // work beside it (reading the window, conversion, writing, pacing), in processor seconds.
  double encoder_s = 0;
  double own_s = 0;
  double own_per_encoder = 0;
  double stages_per_encoder = 0;  // reading the window, conversion and writing against the encoder
  double grab_s = 0, convert_s = 0, write_s = 0;
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Samples resident memory of `pid` every kSampleEvery until `done` holds or `limit` passes.
template <class Done>
void sample_memory(pid_t pid, std::chrono::steady_clock::duration limit, Round& r, Done done,
                   const std::function<void()>& also = [] {}) {
  auto began = std::chrono::steady_clock::now();
  std::vector<double> steady;
  for (auto now = began; now - began < limit && !done(); now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(kSampleEvery);
    auto m = bench::resident(pid);
    r.rss_peak_mb = std::max({r.rss_peak_mb, m.peak_mb, m.now_mb});
    if (std::chrono::steady_clock::now() - began >= kSteadyFrom && m.now_mb > 0) steady.push_back(m.now_mb);
    also();
  }
  r.rss_steady_mb = median_of(steady);
}

std::optional<Round> record_ours(const std::shared_ptr<platform::Desktop>& desktop, const std::filesystem::path& dir) {
  capture::RecordingProfile profile{"GPU", "", true, 0, 2, 720, kFps, kBitrate, 20};
  Round r;
  bench::reset_peak_rss();
  std::printf("before the recording: %.1f MB resident\n", bench::resident(::getpid()).now_mb);
  const pid_t main_tid = ::gettid();
  rusage self_before{}, main_before{}, self_after{}, main_after{};
  getrusage(RUSAGE_SELF, &self_before);
  getrusage(RUSAGE_THREAD, &main_before);
  auto first = bench::thread_times();
  auto capture = capture::start_gpu_capture(desktop, "League of Legends (TM) Client",
                                            capture::RecordingConfig{dir, 20'000, kFps, kBitrate}, profile);
  if (!capture) return std::nullopt;
  auto shared = capture->shared();
  std::map<pid_t, bench::ThreadTime> last;
  auto note_threads = [&] {
    for (auto& [tid, t] : bench::thread_times()) last[tid] = t;
  };
  sample_memory(::getpid(), kRecording, r, [] { return false; }, note_threads);
  note_threads();
  capture::stop_gpu_capture(std::move(*capture));
  getrusage(RUSAGE_THREAD, &main_after);
  getrusage(RUSAGE_SELF, &self_after);
  double total = cpu_seconds(self_after) - cpu_seconds(self_before) - (cpu_seconds(main_after) - cpu_seconds(main_before));
  double named = 0;
  for (auto& [tid, t] : last) {
    if (tid == main_tid) continue;
    auto before = first.contains(tid) ? first[tid].ns : 0;
    double s = static_cast<double>(t.ns - before) / 1e9;
    r.thread_s[t.name] += s;
    named += s;
  }
  r.thread_s["(stop, ended threads)"] = total - named;
  r.grab_s = static_cast<double>(shared->grab_cpu_ns.load()) / 1e9;
  r.convert_s = static_cast<double>(shared->convert_cpu_ns.load()) / 1e9;
  r.write_s = static_cast<double>(shared->write_cpu_ns.load()) / 1e9;
  r.encoder_s = r.thread_s[kEncoderThreads] + static_cast<double>(shared->encode_cpu_ns.load()) / 1e9;
  r.own_s = total - r.encoder_s;
  r.own_per_encoder = r.own_s / r.encoder_s;
  r.stages_per_encoder = (r.grab_s + r.convert_s + r.write_s) / r.encoder_s;
  r.recorded_s = static_cast<double>(shared->slots.load()) / kFps;
  r.cpu_per_recorded_s = total / r.recorded_s;
  r.dropped = static_cast<double>(shared->frames_dropped.load());
  r.repeated = static_cast<double>(shared->slots.load() - shared->frames_taken.load());
  r.taken_fps = static_cast<double>(shared->frames_taken.load()) / std::chrono::seconds(kRecording).count();
  return r;
}

// The last value of `key=` in an ffmpeg -progress file.
double progress_value(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  double v = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + "=")) v = std::atof(line.c_str() + key.size() + 1);
  return v;
}

std::optional<Round> record_ffmpeg(const std::string& display, std::uint64_t window, const std::filesystem::path& dir) {
  Round r;
  auto progress = dir / "ffmpeg-progress.txt";
  auto rate = std::to_string(kBitrate);
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  std::unique_ptr<test::Child> ffmpeg;
  platform::run_at_normal_priority([&] {
    ffmpeg = std::make_unique<test::Child>(
        "/usr/bin/ffmpeg",
        std::vector<std::string>{"-loglevel", "error", "-nostdin", "-y", "-progress", progress.string(), "-f", "x11grab",
                                 "-framerate", std::to_string(kFps), "-window_id", std::to_string(window), "-draw_mouse",
                                 "0", "-i", display, "-t", std::to_string(std::chrono::seconds(kRecording).count()),
                                 "-c:v", "libx264", "-preset", media::kSoftwarePreset, "-tune", "zerolatency",
                                 "-profile:v", "high", "-b:v", rate, "-maxrate", rate, "-minrate", rate, "-bufsize", rate,
                                 "-x264-params", "nal-hrd=cbr", "-g", std::to_string(kKeyInterval), "-bf", "0",
                                 "-pix_fmt", "yuv420p", (dir / "ffmpeg.mp4").string()});
  });
  std::optional<int> code;
  sample_memory(ffmpeg->pid(), kRecording * 3, r, [&] { return (code = ffmpeg->wait(0ms)).has_value(); });
  if (!code) code = ffmpeg->wait(kRecording);
  getrusage(RUSAGE_CHILDREN, &after);
  if (code != 0) return std::nullopt;
  r.recorded_s = progress_value(progress, "frame") / kFps;
  r.cpu_per_recorded_s = (cpu_seconds(after) - cpu_seconds(before)) / r.recorded_s;
  r.dropped = progress_value(progress, "drop_frames");
  r.repeated = progress_value(progress, "dup_frames");
  r.taken_fps = (progress_value(progress, "frame") - r.repeated) / std::chrono::seconds(kRecording).count();
  return r;
}

void print_spread(const char* what, const std::vector<Round>& rounds, double Round::*field) {
  std::vector<double> v;
  for (auto& r : rounds) v.push_back(r.*field);
  std::sort(v.begin(), v.end());
  std::printf("  %-26s %8.3f %8.3f %8.3f\n", what, v.front(), median_of(v), v.back());
}

void BM_RecorderBesideFfmpeg720p30(benchmark::State& state) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  const int round_count = std::max(1, env_count("TVL_BENCH_ROUNDS", kDefaultRounds));
  std::vector<std::unique_ptr<test::Child>> busy;
  for (int i = 0; i < env_count("TVL_BENCH_BUSY_LOOPS", 0); ++i)
    busy.push_back(std::make_unique<test::Child>("/bin/sh", std::vector<std::string>{"-c", "while :; do :; done"}));
  test::Xvfb xvfb;
  test::TestWindow window(xvfb.display());
  // Lowered once the other programs run, as they would at their own priority.
  const bool lowered = env_count("TVL_BENCH_LOWERED", 0) == 1 && platform::lower_process_priority();
  std::shared_ptr<platform::Desktop> desktop = platform::make_desktop(xvfb.display());
  test::TempDir dir;
  std::vector<Round> ours, theirs;
  for (auto _ : state) {
    for (int i = 0; i < round_count; ++i) {
      auto a = record_ours(desktop, dir.path() / ("gpu-" + std::to_string(i)));
      auto b = record_ffmpeg(xvfb.display(), window.id(), dir.path());
      if (!a || !b) return state.SkipWithError(a ? "ffmpeg failed" : "capture did not start");
      std::printf("round %d: ours %.3f cpu-s/s, %.1f MB peak, %.1f MB steady, %.0f dropped, %.0f repeated, %.1f s,"
                  " %.1f fps taken | ffmpeg %.3f cpu-s/s, %.1f MB peak, %.1f MB steady, %.0f dropped, %.0f duplicated,"
                  " %.1f s, %.1f fps taken\n",
                  i + 1, a->cpu_per_recorded_s, a->rss_peak_mb, a->rss_steady_mb, a->dropped, a->repeated,
                  a->recorded_s, a->taken_fps, b->cpu_per_recorded_s, b->rss_peak_mb, b->rss_steady_mb, b->dropped,
                  b->repeated, b->recorded_s, b->taken_fps);
      for (auto& [name, s] : a->thread_s) std::printf("    thread %-24s %7.3f s\n", name.c_str(), s);
      std::printf("    encoder %.3f s (its threads and calls); ours beside it %.3f s = %.1f %% (grab %.3f,"
                  " conversion %.3f, writing %.3f)\n",
                  a->encoder_s, a->own_s, 100 * a->own_per_encoder, a->grab_s, a->convert_s, a->write_s);
      ours.push_back(std::move(*a));
      theirs.push_back(std::move(*b));
    }
  }
  std::printf("on %d processors, %zu busy loops, %s, %d rounds of %lld s; min / median / max\n", CPU_COUNT(&cpus),
              busy.size(), lowered ? "below normal priority but the recorder" : "normal priority", round_count,
              static_cast<long long>(std::chrono::seconds(kRecording).count()));
  for (auto [label, rs] : {std::pair{"ours", &ours}, std::pair{"ffmpeg", &theirs}}) {
    std::printf(" %s\n", label);
    print_spread("cpu-s per recorded s", *rs, &Round::cpu_per_recorded_s);
    print_spread("resident peak MB", *rs, &Round::rss_peak_mb);
    print_spread("resident steady MB", *rs, &Round::rss_steady_mb);
    print_spread("dropped frames", *rs, &Round::dropped);
    print_spread("repeated frames", *rs, &Round::repeated);
    print_spread("frames taken per s", *rs, &Round::taken_fps);
    if (rs == &ours) {
      print_spread("own work / encoder", *rs, &Round::own_per_encoder);
      print_spread("grab+conv+write / encoder", *rs, &Round::stages_per_encoder);
      print_spread("grab cpu-s", *rs, &Round::grab_s);
      print_spread("conversion cpu-s", *rs, &Round::convert_s);
      print_spread("writing cpu-s", *rs, &Round::write_s);
    }
  }
  std::vector<double> ratio_cpu, ratio_rss;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ratio_cpu.push_back(ours[i].cpu_per_recorded_s / theirs[i].cpu_per_recorded_s);
    ratio_rss.push_back(ours[i].rss_peak_mb / theirs[i].rss_peak_mb);
  }
  std::printf(" ours / ffmpeg, round by round\n");
  auto spread = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-26s %8.3f %8.3f %8.3f\n", what, v.front(), median_of(v), v.back());
  };
  spread("cpu-s per recorded s", ratio_cpu);
  spread("resident peak", ratio_rss);
  state.counters["cpus"] = CPU_COUNT(&cpus);
  state.counters["busy_loops"] = static_cast<double>(busy.size());
  state.counters["taken_fps_median"] = median_of([&] {
    std::vector<double> v;
    for (auto& r : ours) v.push_back(r.taken_fps);
    return v;
  }());
  state.counters["ffmpeg_taken_fps_median"] = median_of([&] {
    std::vector<double> v;
    for (auto& r : theirs) v.push_back(r.taken_fps);
    return v;
  }());
  state.counters["cpu_ratio_median"] = median_of(ratio_cpu);
  state.counters["rss_peak_ratio_median"] = median_of(ratio_rss);
  state.counters["ours_cpu_per_s"] = median_of([&] {
    std::vector<double> v;
    for (auto& r : ours) v.push_back(r.cpu_per_recorded_s);
    return v;
  }());
}
BENCHMARK(BM_RecorderBesideFfmpeg720p30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
