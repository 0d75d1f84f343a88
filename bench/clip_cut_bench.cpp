// A 30 s clip cut to the clip profile (1280x720 H.264 at 2,500,000 bit/s) by the cutter, side by
// side with the ffmpeg program doing the same cut from the same segments. Goal: the cutter takes
// at most 1.1 times the program's time.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "media/cutter.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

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

void BM_CutterThirtySeconds(benchmark::State& state) {
  auto& s = segments();
  if (!s.made) return state.SkipWithError("fixture");
  for (auto _ : state) {
    auto cut = tvl::media::cut_clip({{s.first, 5'000, 20'000}, {s.second, 0, 15'000}}, s.dir / "ours.mp4");
    if (!cut) state.SkipWithError(cut.error().c_str());
  }
}

void BM_FfmpegProgramThirtySeconds(benchmark::State& state) {
  auto& s = segments();
  if (!s.made) return state.SkipWithError("fixture");
  for (auto _ : state) {
    tvl::test::Child run("/usr/bin/ffmpeg",
                         {"-v", "error", "-y", "-ss", "5", "-i", s.first.string(), "-t", "15", "-i", s.second.string(),
                          "-filter_complex",
                          "[0:v]trim=start=0[a];[1:v]trim=duration=15,setpts=PTS-STARTPTS[b];[a][b]concat=n=2:v=1,"
                          "scale=1280:720:flags=bilinear,format=yuv420p[v]",
                          "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "2500000", "-movflags",
                          "+faststart", (s.dir / "theirs.mp4").string()});
    if (run.wait(std::chrono::minutes(5)) != 0) state.SkipWithError("ffmpeg failed");
  }
}

BENCHMARK(BM_CutterThirtySeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegProgramThirtySeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
