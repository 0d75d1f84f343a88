// One scan of the process table as the client search makes it every 2 s, with 500 sleeping
// processes of this user beside the usual ones (counters processes, and scan_pct: the share of
// a core the scans take at that period). The first scans read every process in full; the
// figure is taken once they have settled.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/factories.hpp"
#include "platform/processes.hpp"
#include "support/crowd.hpp"

namespace {

using namespace tvl;

constexpr int kCrowd = 500;
constexpr auto kScanPeriod = std::chrono::seconds(2);
// Past the time a new process is read again at each scan.
constexpr auto kSettle = std::chrono::seconds(12);
constexpr int kScans = 50;

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_ProcessScan(benchmark::State& state) {
  test::Crowd crowd(kCrowd);
  auto processes = platform::make_processes();
  auto seen = processes->snapshot();
  std::this_thread::sleep_for(kSettle);
  const double started = cpu_seconds();
  for (auto _ : state) {
    seen = processes->snapshot();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["processes"] = seen ? static_cast<double>(seen->size()) : 0;
  // Processor time per scan over the scan period, as a percentage.
  const double per_scan = (cpu_seconds() - started) / static_cast<double>(state.iterations());
  state.counters["scan_pct"] = 100.0 * per_scan / std::chrono::duration<double>(kScanPeriod).count();
}
BENCHMARK(BM_ProcessScan)->Iterations(kScans)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
