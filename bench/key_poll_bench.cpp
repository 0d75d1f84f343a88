// The combo key poller's cost while the member plays: the processor time of this program and of
// the X server over 20 s of polling on a private X server whose focused window is the game's
// (counters program_pct, xserver_pct and total_pct, in percent of one core; key_reads,
// focus_looks and waits for a key change, a second). For comparison, through the same layer:
// BM_KeyPollerAsking runs the same poller with the key watch held back, so every 5 ms it asks
// the server for the keymap and the pointer; BM_PerKeyQueries replays the oldest way, the focus
// looked up at every poll and one request per key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "drills/keys.hpp"
#include "platform/factories.hpp"
#include "platform/input.hpp"
#include "proc_sample.hpp"
#include "support/x_input.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace tvl;

constexpr auto kPolling = std::chrono::seconds(20);
constexpr auto kSettle = std::chrono::seconds(1);

// Counts what the poller asks of the display layer; passes the key watch on when `watch`.
class CountingInput final : public platform::Input {
 public:
  CountingInput(platform::Input& inner, bool watch) : inner_(inner), watch_(watch) {}
  std::optional<std::string> foreground_class() override {
    ++focus_looks;
    return inner_.foreground_class();
  }
  void keys_down(std::span<const std::uint16_t> vks, std::span<bool> down) override {
    ++key_reads;
    inner_.keys_down(vks, down);
  }
  void start_key_watch() override {
    if (watch_) inner_.start_key_watch();
  }
  void stop_key_watch() override {
    if (watch_) inner_.stop_key_watch();
  }
  bool wait_key_change(std::chrono::milliseconds limit) override {
    ++waits;
    return inner_.wait_key_change(limit);
  }
  std::atomic<std::uint64_t> focus_looks{0};
  std::atomic<std::uint64_t> key_reads{0};
  std::atomic<std::uint64_t> waits{0};

 private:
  platform::Input& inner_;
  bool watch_;
};

// The older way: at every poll the foreground window, then each key with a request of its own.
void per_key_poll_loop(const drills::KeyBindings& bindings, platform::Input& input, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    if (input.foreground_class() == drills::kGameWindowClass)
      for (const auto& b : bindings) {
        bool down = false;
        input.keys_down({&b.vk, 1}, {&down, 1});
        benchmark::DoNotOptimize(down);
      }
    std::this_thread::sleep_for(drills::kKeyPollPeriod);
  }
}

enum class Way { Watching, Asking, PerKey };

template <Way kWay>
void poll_cost(benchmark::State& state) {
  for (auto _ : state) {
    test::Xvfb xvfb;
    if (xvfb.display().empty()) {
      state.SkipWithError("no Xvfb");
      return;
    }
    test::FocusedWindow window(xvfb.display(), std::string(drills::kGameWindowClass));
    auto input = platform::make_input(xvfb.display());
    if (!input) {
      state.SkipWithError("no display connection");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    if (input->foreground_class() != drills::kGameWindowClass) {
      state.SkipWithError("the game window does not hold the focus");
      return;
    }
    auto [sender, receiver] = drills::SlotChannel::make();
    std::atomic<bool> stop{false};
    const auto bindings = drills::default_key_bindings();
    const auto program_before = bench::sample(::getpid());
    const auto server_before = bench::sample(xvfb.pid());
    CountingInput counted(*input, kWay == Way::Watching);
    std::thread poller([&, sender = sender] {
      if constexpr (kWay == Way::PerKey)
        per_key_poll_loop(bindings, counted, stop);
      else
        drills::key_poll_loop(bindings, counted, sender, stop, drills::ThreadTiming::real());
    });
    std::this_thread::sleep_for(kPolling);
    stop = true;
    poller.join();
    const auto program_after = bench::sample(::getpid());
    const auto server_after = bench::sample(xvfb.pid());
    const double seconds = std::chrono::duration<double>(kPolling).count();
    const double program = 100.0 * (program_after.cpu_s - program_before.cpu_s) / seconds;
    const double server = 100.0 * (server_after.cpu_s - server_before.cpu_s) / seconds;
    state.counters["program_pct"] = program;
    state.counters["xserver_pct"] = server;
    state.counters["total_pct"] = program + server;
    state.counters["key_reads"] = static_cast<double>(counted.key_reads.load()) / seconds;
    state.counters["focus_looks"] = static_cast<double>(counted.focus_looks.load()) / seconds;
    state.counters["waits"] = static_cast<double>(counted.waits.load()) / seconds;
  }
}
void BM_KeyPoller(benchmark::State& state) { poll_cost<Way::Watching>(state); }
void BM_KeyPollerAsking(benchmark::State& state) { poll_cost<Way::Asking>(state); }
void BM_PerKeyQueries(benchmark::State& state) { poll_cost<Way::PerKey>(state); }
BENCHMARK(BM_KeyPoller)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_KeyPollerAsking)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PerKeyQueries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
