// The combo key poller's cost while the member plays: the processor time of this program and of
// the X server over 20 s of polling on a private X server whose focused window is the game's
// (counters program_pct, xserver_pct and total_pct, in percent of one core; key_reads and
// focus_looks, a second). BM_PerKeyQueries
// replays, through the same layer, the older way of polling for comparison: the focus looked up
// at every poll and one request per key.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "drills/keys.hpp"
#include "platform/factories.hpp"
#include "platform/input.hpp"
#include "proc_sample.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace tvl;

constexpr auto kPolling = std::chrono::seconds(20);
constexpr auto kSettle = std::chrono::seconds(1);

// A mapped window of the game's class holding the input focus, for as long as this lives.
class FocusedGameWindow {
 public:
  explicit FocusedGameWindow(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    static constexpr char kClass[] = "League of Legends.exe\0RiotWindowClass";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_map_window(c_, w);
    sync();
    // No window manager runs: the window takes the focus itself once it is mapped.
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
  }
  ~FocusedGameWindow() { xcb_disconnect(c_); }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
};

// Counts what the poller asks of the display layer.
class CountingInput final : public platform::Input {
 public:
  explicit CountingInput(platform::Input& inner) : inner_(inner) {}
  std::optional<std::string> foreground_class() override {
    ++focus_looks;
    return inner_.foreground_class();
  }
  void keys_down(std::span<const std::uint16_t> vks, std::span<bool> down) override {
    ++key_reads;
    inner_.keys_down(vks, down);
  }
  std::atomic<std::uint64_t> focus_looks{0};
  std::atomic<std::uint64_t> key_reads{0};

 private:
  platform::Input& inner_;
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

template <bool kPerKey>
void poll_cost(benchmark::State& state) {
  for (auto _ : state) {
    test::Xvfb xvfb;
    if (xvfb.display().empty()) {
      state.SkipWithError("no Xvfb");
      return;
    }
    FocusedGameWindow window(xvfb.display());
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
    CountingInput counted(*input);
    std::thread poller([&, sender = sender] {
      if constexpr (kPerKey)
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
  }
}
void BM_KeyPoller(benchmark::State& state) { poll_cost<false>(state); }
void BM_PerKeyQueries(benchmark::State& state) { poll_cost<true>(state); }
BENCHMARK(BM_KeyPoller)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PerKeyQueries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
