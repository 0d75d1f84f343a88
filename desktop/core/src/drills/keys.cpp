/*
 * Turns key presses into slot events on a channel that another thread can drain. The bindings are
 * defaults overlaid with the game's ini text, and the poll loop compares each reading of those
 * keys with the one before to find fresh presses. Senders and the receiver share one mutex-guarded
 * core, which lives as long as any of them. An index into the bindings or key states and the Slot
 * value mean the same slot, so their orders must stay in step.
 */
#include "drills/keys.hpp"

#include <optional>
#include <thread>
#include <utility>

#include "drills/service.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/utf8.hpp"

namespace tvl::drills {

namespace {
constexpr std::array<std::string_view, 6> kBindingNames = {"evtCastSpell1", "evtCastSpell2",       "evtCastSpell3",
                                                           "evtCastSpell4", "evtCastAvatarSpell1", "evtCastAvatarSpell2"};

// Only the first entry of a comma list counts, and it must be one letter or digit in brackets:
// "[q],[x]" gives 'Q'. Virtual key codes for letters and digits equal their upper-case ASCII
// codes, hence the case change.
std::optional<std::uint16_t> bound_key(std::string_view value) {
  auto comma = value.find(',');
  auto part = text::trim(value.substr(0, comma));
  if (part.size() != 3 || part[0] != '[' || part[2] != ']') return std::nullopt;
  char c = part[1];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint16_t>(c);
  return std::nullopt;
}
}  // namespace

KeyBindings default_key_bindings() {
  return {KeyBinding{Slot::Q, 'Q'}, {Slot::W, 'W'}, {Slot::E, 'E'}, {Slot::R, 'R'},
          {Slot::D, 'D'},           {Slot::F, 'F'}, {Slot::AA, platform::kVkRightButton}};
}

KeyBindings read_key_bindings(std::string_view ini) {
  auto out = default_key_bindings();
  while (!ini.empty()) {
    auto nl = ini.find('\n');
    auto line = ini.substr(0, nl);
    ini = nl == std::string_view::npos ? std::string_view() : ini.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = text::trim(line.substr(0, eq));
    // The six names match the first six slots by index, so AA keeps its default. A value bound_key
    // cannot read changes nothing, and for a repeated name the last readable line wins.
    for (std::size_t i = 0; i < kBindingNames.size(); ++i)
      if (name == kBindingNames[i])
        if (auto vk = bound_key(line.substr(eq + 1))) out[i].vk = *vk;
  }
  return out;
}

std::filesystem::path input_ini_path(const std::filesystem::path& lockfile) {
  return lockfile.parent_path() / "Config" / "input.ini";
}

std::vector<Slot> new_presses(const KeyStates& before, const KeyStates& now) {
  std::vector<Slot> out;
  for (std::size_t i = 0; i < kSlotCount; ++i)
    if (now[i] && !before[i]) out.push_back(static_cast<Slot>(i));
  return out;
}

void SlotChannel::Sender::send(SlotEvent e) const {
  std::lock_guard lock(core_->mutex);
  // At the cap it is the new event that is dropped; the older ones stay.
  if (!core_->open || core_->events.size() >= kMaxPending) return;
  core_->events.push_back(e);
}

void SlotChannel::Sender::lose_input() const {
  std::lock_guard lock(core_->mutex);
  core_->input_lost = true;
}

SlotChannel::Receiver::~Receiver() {
  std::lock_guard lock(core_->mutex);
  // Senders may still hold the core, so it is marked closed and emptied here; their later sends
  // return early.
  core_->open = false;
  core_->events.clear();
}

std::vector<SlotEvent> SlotChannel::Receiver::drain() {
  std::lock_guard lock(core_->mutex);
  std::vector<SlotEvent> out(core_->events.begin(), core_->events.end());
  core_->events.clear();
  return out;
}

bool SlotChannel::Receiver::input_lost() const {
  std::lock_guard lock(core_->mutex);
  return core_->input_lost;
}

std::pair<SlotChannel::Sender, std::unique_ptr<SlotChannel::Receiver>> SlotChannel::make() {
  auto core = std::make_shared<Core>();
  return {Sender(core), std::make_unique<Receiver>(core)};
}

ThreadTiming ThreadTiming::real() {
  return {[] {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
            return static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
          },
          [] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

void key_poll_loop(const KeyBindings& bindings, platform::Input& input, const SlotChannel::Sender& out,
                   const std::atomic<bool>& stop, const ThreadTiming& timing) {
  // The wall clock is read once and steady time is added to it, so a system clock change during
  // the loop does not shift event times: a start of 1000 plus 250 ms gives 1250.
  const auto wall_start = timing.unix_ms();
  const auto steady_start = timing.steady();
  std::array<std::uint16_t, kSlotCount> vks{};
  for (std::size_t i = 0; i < kSlotCount; ++i) vks[i] = bindings[i].vk;
  KeyStates before{};
  bool in_front = false;
  std::optional<std::chrono::steady_clock::time_point> focus_checked;
  const platform::KeyWatch watch(input);
  bool lost = false;
  while (!stop.load()) {
    // A display that went away gives nothing again: that is said once, and the poller only
    // looks for its stop from then on, a focus look's period apart.
    if (lost || input.lost()) {
      if (!std::exchange(lost, true)) {
        out.lose_input();
        log::warn(log::kDrillsServiceTarget, "combo keys lost: the display went away");
      }
      timing.sleep(kFocusCheckPeriod);
      continue;
    }
    const auto poll_at = timing.steady();
    if (!focus_checked || poll_at - *focus_checked >= kFocusCheckPeriod) {
      in_front = input.foreground_class() == kGameWindowClass;
      focus_checked = poll_at;
    }
    KeyStates now{};
    // With another window in front, `now` stays all up, so nothing is sent, and a key still held
    // when the game comes back to the front counts as a new press.
    if (in_front) input.keys_down(vks, now);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(timing.steady() - steady_start).count();
    auto at = wall_start + static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
    for (auto slot : new_presses(before, now)) out.send({EventSource::Key, slot, at});
    before = now;
    // A layer that follows key changes wakes the poller at one, or at the next focus look;
    // another is polled.
    const auto to_next_look = std::chrono::ceil<std::chrono::milliseconds>(*focus_checked + kFocusCheckPeriod - timing.steady());
    // A slow pass can already be beyond the next focus look, so the wait is clamped at zero.
    if (!input.wait_key_change(std::max(to_next_look, std::chrono::milliseconds(0)))) timing.sleep(kKeyPollPeriod);
  }
}

}  // namespace tvl::drills
