// Strict reading and ordered writing of a 200-entry record, the size of a long sync queue.
#include <benchmark/benchmark.h>

#include "json/record.hpp"

namespace {

// Times the JSON layer in both directions on one generated document: the read benchmark decodes
// text that the write path produced, so both work on the same data. Each json_fields tuple pairs a
// JSON name with the member it stands for.
struct Entry {
  std::uint64_t game_id = 0;
  std::string state;
  std::optional<std::string> link;
  std::uint32_t attempts = 0;
  double score = 0;
  static constexpr auto json_fields() {
    using tvl::json::field;
    return std::tuple{field("game_id", &Entry::game_id), field("state", &Entry::state), field("link", &Entry::link),
                      field("attempts", &Entry::attempts), field("score", &Entry::score)};
  }
};

struct Doc {
  std::vector<Entry> entries;
  static constexpr auto json_fields() { return std::tuple{tvl::json::field("entries", &Doc::entries)}; }
};

Doc make_doc() {
  Doc d;
  // Ids lie above the 32-bit range, and the remainders vary the entries: number 3 is waiting with
  // a link, number 4 is done without one, with 4 attempts and a score of 1.0.
  for (std::uint64_t i = 0; i < 200; ++i)
    d.entries.push_back({7'000'000'000 + i, i % 3 ? "done" : "waiting",
                         i % 2 ? std::optional<std::string>("https://example.test/m/" + std::to_string(i)) : std::nullopt,
                         static_cast<std::uint32_t>(i % 5), 0.25 * static_cast<double>(i)});
  return d;
}

void BM_StrictRead(benchmark::State& state) {
  // Built before the loop, so encoding does not count towards the read time.
  auto text = tvl::json::write_pretty(tvl::json::encode(make_doc()));
  for (auto _ : state) {
    auto d = tvl::json::decode_text<Doc>(text);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictRead);

void BM_OrderedWrite(benchmark::State& state) {
  auto doc = make_doc();
  for (auto _ : state) {
    // Encoding and printing are timed together; only building the document stays outside.
    auto text = tvl::json::write_pretty(tvl::json::encode(doc));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_OrderedWrite);

}  // namespace
