// The updater's download from a host that sends a package of the given size without announcing
// its length: what it adds to the resident memory at its peak, and how fast it goes. The package
// goes to its file as it arrives and is verified from there, so the figure stays flat whatever
// the size. (The made package is not signed: each run ends at the verification, after the
// whole file was read once more.)
#include <benchmark/benchmark.h>

#include "support/resident.hpp"
#include "support/updater_rig.hpp"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

void BM_PackageDownloadPeak(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  for (auto _ : state) {
    tvl::test::FakeUpdateHost host;
    host.publish({.made_package_bytes = size});
    auto config = host.config();
    config.max_package_bytes = size + kMiB;
    tvl::test::UpdaterRig rig(config);
    const auto before = tvl::test::resident_bytes();
    std::uint64_t peak = 0;
    {
      tvl::test::ResidentPeak resident;
      rig.send(tvl::updater::event::CheckNow{});
      peak = resident.peak();
    }
    if (host.made_bytes() < size) state.SkipWithError("the package was not taken whole");
    state.counters["added_mib"] = static_cast<double>(peak - before) / kMiB;
    state.counters["mib_per_s"] = benchmark::Counter(static_cast<double>(size) / kMiB, benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_PackageDownloadPeak)->Arg(64)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
