#pragma once
// Scripted doubles of the key-state and screen layers: the foreground window's class, the keys
// held down, a screen of one colour per painted box; every call counted (the input's focus and
// key reads also on their own, and the key reads made outside a key watch). With
// `follows_changes` it waits for key changes as a layer fed by the system does: `on_wait` stands
// for the wait (a test moves its clock and the keys there).
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "platform/input.hpp"

namespace tvl::test {

class FakeInput final : public platform::Input {
 public:
  std::optional<std::string> foreground_class() override {
    std::lock_guard lk(m);
    ++calls;
    ++focus_reads;
    return foreground;
  }
  void keys_down(std::span<const std::uint16_t> vks, std::span<bool> out) override {
    std::lock_guard lk(m);
    ++calls;
    ++key_reads;
    if (watches == 0) ++unwatched_key_reads;
    for (std::size_t i = 0; i < vks.size() && i < out.size(); ++i) out[i] = down.contains(vks[i]);
  }
  void start_key_watch() override {
    std::lock_guard lk(m);
    ++watches;
    ++watch_starts;
  }
  void stop_key_watch() override {
    std::lock_guard lk(m);
    --watches;
  }
  bool wait_key_change(std::chrono::milliseconds limit) override {
    if (!follows_changes) return false;
    ++waits;
    on_wait(limit);
    return true;
  }
  bool lost() override { return gone.load(); }
  void press(std::uint16_t vk) {
    std::lock_guard lk(m);
    down.insert(vk);
  }
  void release(std::uint16_t vk) {
    std::lock_guard lk(m);
    down.erase(vk);
  }
  void set_foreground(std::optional<std::string> cls) {
    std::lock_guard lk(m);
    foreground = std::move(cls);
  }

  std::mutex m;
  std::optional<std::string> foreground{"RiotWindowClass"};
  std::set<std::uint16_t> down;
  std::size_t calls = 0;
  std::size_t focus_reads = 0;
  std::size_t key_reads = 0;
  bool follows_changes = false;
  std::function<void(std::chrono::milliseconds)> on_wait = [](std::chrono::milliseconds) {};
  std::size_t waits = 0;
  int watches = 0;  // running now
  std::size_t watch_starts = 0;
  std::size_t unwatched_key_reads = 0;
  std::atomic<bool> gone{false};  // the display went away
};

// A screen whose pixels come from `pixel(x, y)` as blue, green, red.
class FakeScreen final : public platform::Screen {
 public:
  platform::ScreenSize size() override {
    ++calls;
    return screen_size;
  }
  std::optional<std::vector<std::uint8_t>> grab(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    ++calls;
    std::lock_guard lk(m);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::int32_t row = 0; row < h; ++row)
      for (std::int32_t col = 0; col < w; ++col) {
        auto [b, g, r] = pixel(x + col, y + row);
        auto* p = &out[static_cast<std::size_t>((row * w + col) * 4)];
        p[0] = b, p[1] = g, p[2] = r;
      }
    return out;
  }

  std::mutex m;  // guards `pixel`
  platform::ScreenSize screen_size{2560, 1440};
  std::function<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>(std::int32_t, std::int32_t)> pixel =
      [](std::int32_t, std::int32_t) { return std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>{0, 0, 0}; };
  std::atomic<std::size_t> calls{0};
};

}  // namespace tvl::test
