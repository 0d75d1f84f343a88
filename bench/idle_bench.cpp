// The program's cost while it waits: started with no window and no game client, how much
// processor time and memory it takes over a minute (counters cpu_pct, rss_mb, threads), on a
// machine with a crowd of other processes of the same user (the process search reads them all).
// `--benchmark_filter=Idle/10` measures ten seconds instead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "proc_sample.hpp"
#include "support/crowd.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tvl;

// Past the time a new process (the crowd included) is read again at each scan.
constexpr auto kWarmUp = std::chrono::seconds(12);
// Other processes on the machine while the program waits, each a `sleep` of this user.
constexpr int kCrowd = 500;

void BM_Idle(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    test::Crowd crowd(kCrowd);
    test::TempDir dir;
    test::Child app(TVL_APP_BINARY, {"--hidden"},
                    {{"XDG_DATA_HOME", (dir / "data").string()},
                     {"XDG_CONFIG_HOME", (dir / "config").string()},
                     {"XDG_RUNTIME_DIR", (dir / "run").string()},
                     {"HOME", (dir / "home").string()},
                     {"TVL_SITE_URL", "http://127.0.0.1:9"}});
    std::this_thread::sleep_for(kWarmUp);
    const auto before = bench::sample(app.pid());
    std::this_thread::sleep_for(window);
    const auto after = bench::sample(app.pid());
    if (app.wait(std::chrono::milliseconds(0))) {
      state.SkipWithError(("the program ended: " + app.output()).c_str());
      return;
    }
    state.counters["cpu_pct"] = 100.0 * (after.cpu_s - before.cpu_s) / static_cast<double>(window.count());
    state.counters["rss_mb"] = after.rss_mb;
    state.counters["threads"] = after.threads;
    state.counters["others"] = crowd.size();
  }
}
BENCHMARK(BM_Idle)->Arg(60)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
