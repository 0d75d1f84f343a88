// Capture costs: NV12 conversion time per frame (ours beside the swscale path it replaced at the
// output size), and CPU time per recorded second at 720p30 of the
// GPU path's stand-in against an ffmpeg x11grab + libx264 recording of the same window with the
// same preset and bit rate (both on a private X server with the stand-in game window).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "capture/gpu.hpp"
#include "capture/nv12.hpp"
#include "platform/factories.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace tvl;
using namespace std::chrono_literals;

constexpr auto kRecording = 5s;
constexpr std::uint32_t kBitrate = 6'000'000;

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

void BM_RecordedSecond720p30(benchmark::State& state) {
  test::Xvfb xvfb;
  test::TestWindow window(xvfb.display());
  std::shared_ptr<platform::Desktop> desktop = platform::make_desktop(xvfb.display());
  test::TempDir dir;
  capture::RecordingProfile profile{"GPU", "", true, 0, 2, 720, 30, kBitrate, 20};
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto capture =
        capture::start_gpu_capture(desktop, "League of Legends (TM) Client",
                                   capture::RecordingConfig{dir.path() / "gpu", 20'000, 30, kBitrate}, profile);
    if (!capture) {
      state.SkipWithError("capture did not start");
      return;
    }
    auto shared = capture->shared();
    std::this_thread::sleep_for(kRecording);
    capture::stop_gpu_capture(std::move(*capture));
    getrusage(RUSAGE_SELF, &after);
    double recorded_s = shared->slots.load() / 30.0;
    state.counters["cpu_per_recorded_s"] = (cpu_seconds(after) - cpu_seconds(before)) / recorded_s;
    state.counters["dropped"] = static_cast<double>(shared->frames_dropped.load());

    auto out = (dir.path() / "ffmpeg.mp4").string();
    rusage children_before{}, children_after{};
    getrusage(RUSAGE_CHILDREN, &children_before);
    test::Child ffmpeg("/usr/bin/ffmpeg",
                       {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "30", "-window_id",
                        std::to_string(window.id()), "-draw_mouse", "0", "-i", xvfb.display(), "-t",
                        std::to_string(std::chrono::seconds(kRecording).count()), "-c:v", "libx264", "-preset",
                        "fast", "-tune", "zerolatency", "-b:v", std::to_string(kBitrate), "-pix_fmt", "yuv420p", out});
    ffmpeg.wait(kRecording * 4);
    getrusage(RUSAGE_CHILDREN, &children_after);
    state.counters["ffmpeg_cpu_per_recorded_s"] = (cpu_seconds(children_after) - cpu_seconds(children_before)) /
                                                  std::chrono::seconds(kRecording).count();
  }
}
BENCHMARK(BM_RecordedSecond720p30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
