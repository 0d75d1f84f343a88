#pragma once
// Combo input: the member's key bindings from the game's input.ini, the channel the two input
// threads send on, and the key poller.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "drills/catalog.hpp"
#include "platform/input.hpp"

namespace tvl::drills {

struct KeyBinding {
  Slot slot = Slot::Q;
  std::uint16_t vk = 0;
  bool operator==(const KeyBinding&) const = default;
};
using KeyBindings = std::array<KeyBinding, kSlotCount>;

KeyBindings default_key_bindings();
KeyBindings read_key_bindings(std::string_view ini);
// input.ini beside the lockfile's folder: <install>/Config/input.ini.
std::filesystem::path input_ini_path(const std::filesystem::path& lockfile);

using KeyStates = std::array<bool, kSlotCount>;
// The slots down now and up at the previous poll, in binding order.
std::vector<Slot> new_presses(const KeyStates& before, const KeyStates& now);

enum class EventSource { Key, Screen };
struct SlotEvent {
  EventSource source = EventSource::Key;
  Slot slot = Slot::Q;
  std::uint64_t unix_ms = 0;
  bool operator==(const SlotEvent&) const = default;
};

// One receiver, any number of senders. A send after the receiver is gone is dropped; pending
// events are capped so a receiver that stops draining cannot grow memory.
class SlotChannel {
 public:
  static constexpr std::size_t kMaxPending = 4096;
  struct Core {
    std::mutex mutex;  // guards events, open and input_lost only
    std::deque<SlotEvent> events;
    bool open = true;
    bool input_lost = false;
  };
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    void send(SlotEvent e) const;
    // The sender's source is gone (the display went away): no more events come from it.
    void lose_input() const;

   private:
    std::shared_ptr<Core> core_;
  };
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // Every waiting event, without blocking.
    std::vector<SlotEvent> drain();
    // A sender told it lost its input.
    bool input_lost() const;

   private:
    std::shared_ptr<Core> core_;
  };
  static std::pair<Sender, std::unique_ptr<Receiver>> make();
};

// The clocks and sleep of the input threads; real ones unless a test gives its own.
struct ThreadTiming {
  std::function<std::uint64_t()> unix_ms;
  std::function<std::chrono::steady_clock::time_point()> steady;
  std::function<void(std::chrono::milliseconds)> sleep;
  static ThreadTiming real();
};

inline constexpr std::string_view kGameWindowClass = "RiotWindowClass";
// The poll period where the layer does not follow key changes (where it does, a change wakes
// the poller).
inline constexpr std::chrono::milliseconds kKeyPollPeriod{5};
// The foreground window is looked up again only this often: it changes seldom, and each look
// costs the display server far more than reading the keys.
inline constexpr std::chrono::milliseconds kFocusCheckPeriod{100};

// The key poller's loop: returns once `stop` is set (seen within a poll period, or within a
// focus look's period where the layer follows key changes). A lost display is told on `out`
// once; the loop then sleeps a focus look's period at a time until its stop.
void key_poll_loop(const KeyBindings& bindings, platform::Input& input, const SlotChannel::Sender& out,
                   const std::atomic<bool>& stop, const ThreadTiming& timing);

}  // namespace tvl::drills
