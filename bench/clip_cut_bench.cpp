// A 30 s clip cut to the clip profile (1280x720 H.264 at 2,500,000 bit/s, veryfast, a key frame
// every 2 s) by the cutter, side by side with the ffmpeg program doing the same cut and encode
// from the same segments: in turn, several rounds, wall and processor time of each with the
// ratios round by round (min / median / max). Run it pinned (`taskset -c 6,7`) to compare on two
// cores. TVL_BENCH_ROUNDS sets the number of rounds (5). Goal: the cutter takes at most 1.1 times
// the program's wall and processor time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "media/cutter.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultRounds = 5;

// Two 20 s segments at 1920x1080, 30 fps; the clip takes 15 s of each.
struct Segments {
  tvl::test::TempDir dir;
  fs::path first = dir / "seg-1.mp4";
  fs::path second = dir / "seg-2.mp4";
  bool made = false;
  Segments() { made = make(first) && make(second); }
  static bool make(const fs::path& file) {
    tvl::test::Child run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=s=1920x1080:r=30:d=20", "-c:v", "libx264", "-preset",
                                             "veryfast", "-g", "60", "-pix_fmt", "yuv420p", file.string()});
    return run.wait(std::chrono::minutes(5)) == 0;
  }
};

Segments& segments() {
  static Segments s;
  return s;
}

double cpu_seconds(int who) {
  rusage r{};
  getrusage(who, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Cost {
  double wall_s = 0;
  double cpu_s = 0;
};

std::optional<Cost> cut_ours(Segments& s) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpu_seconds(RUSAGE_SELF);
  auto cut = tvl::media::cut_clip({{s.first, 5'000, 20'000}, {s.second, 0, 15'000}}, s.dir / "ours.mp4");
  if (!cut) return std::nullopt;
  return Cost{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              cpu_seconds(RUSAGE_SELF) - c0};
}

std::optional<Cost> cut_theirs(Segments& s) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpu_seconds(RUSAGE_CHILDREN);
  tvl::test::Child run("/usr/bin/ffmpeg",
                       {"-v", "error", "-nostdin", "-y", "-ss", "5", "-i", s.first.string(), "-t", "15", "-i",
                        s.second.string(), "-filter_complex",
                        "[0:v]trim=start=0[a];[1:v]trim=duration=15,setpts=PTS-STARTPTS[b];[a][b]concat=n=2:v=1,"
                        "scale=1280:720:flags=bilinear,format=yuv420p[v]",
                        "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "2500000", "-g", "60",
                        "-movflags", "+faststart", (s.dir / "theirs.mp4").string()});
  if (run.wait(std::chrono::minutes(5)) != 0) return std::nullopt;
  return Cost{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              cpu_seconds(RUSAGE_CHILDREN) - c0};
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print_spread(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-22s %8.3f %8.3f %8.3f\n", what, v.front(), median_of(v), v.back());
}

void BM_CutBesideFfmpegThirtySeconds(benchmark::State& state) {
  auto& s = segments();
  if (!s.made) return state.SkipWithError("fixture");
  const char* env = std::getenv("TVL_BENCH_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : kDefaultRounds;
  std::vector<double> ours_wall, ours_cpu, theirs_wall, theirs_cpu, wall_ratio, cpu_ratio;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      auto a = cut_ours(s);
      auto b = cut_theirs(s);
      if (!a || !b) return state.SkipWithError(a ? "ffmpeg failed" : "the cutter failed");
      std::printf("round %d: ours %.2f s wall, %.2f cpu-s | ffmpeg %.2f s wall, %.2f cpu-s\n", i + 1, a->wall_s,
                  a->cpu_s, b->wall_s, b->cpu_s);
      ours_wall.push_back(a->wall_s);
      ours_cpu.push_back(a->cpu_s);
      theirs_wall.push_back(b->wall_s);
      theirs_cpu.push_back(b->cpu_s);
      wall_ratio.push_back(a->wall_s / b->wall_s);
      cpu_ratio.push_back(a->cpu_s / b->cpu_s);
    }
  }
  std::printf("%d rounds; min / median / max\n", rounds);
  print_spread("ours wall s", ours_wall);
  print_spread("ours cpu s", ours_cpu);
  print_spread("ffmpeg wall s", theirs_wall);
  print_spread("ffmpeg cpu s", theirs_cpu);
  print_spread("wall ours/ffmpeg", wall_ratio);
  print_spread("cpu ours/ffmpeg", cpu_ratio);
  state.counters["wall_ratio_median"] = median_of(wall_ratio);
  state.counters["cpu_ratio_median"] = median_of(cpu_ratio);
}
BENCHMARK(BM_CutBesideFfmpegThirtySeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
