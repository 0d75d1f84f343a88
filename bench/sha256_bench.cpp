// file_sha256 throughput on a 256 MiB file (the size of a long replay or recording part).
// TVL_SHA_BENCH_FILE names an existing file to hash instead, to compare with other tools.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/digest.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchFile {
  fs::path path;
  bool owned = false;
  BenchFile() {
    if (const char* given = std::getenv("TVL_SHA_BENCH_FILE")) {
      path = given;
      return;
    }
    path = fs::temp_directory_path() / ("tvl-sha256-bench-" + std::to_string(::getpid()) + ".bin");
    owned = true;
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (int i = 0; i < 256; ++i) {
      for (auto& v : block) v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  ~BenchFile() {
    if (owned) fs::remove(path);
  }
};

void BM_FileSha256(benchmark::State& state) {
  static BenchFile file;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto digest = tvl::files::file_sha256(file.path);
    if (!digest) {
      state.SkipWithError("cannot read the bench file");
      return;
    }
    bytes += digest->size;
    benchmark::DoNotOptimize(digest->sha256);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FileSha256)->Unit(benchmark::kMillisecond);

}  // namespace
