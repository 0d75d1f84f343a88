// Key state and screen strips over X11 (xcb): the keymap and pointer state (or XInput raw
// events), the focused window's WM_CLASS, and GetImage of a strip of the root window.
#include "platform/factories.hpp"
#include "platform/input.hpp"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tvl::platform {

namespace {

// One connection to the display; xcb requests are safe from several threads.
class KeysXConnection {
 public:
  static std::shared_ptr<KeysXConnection> open(const std::string& display) {
    int screen = 0;
    auto* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return nullptr;
    }
    return std::shared_ptr<KeysXConnection>(new KeysXConnection(c, it.data));
  }
  ~KeysXConnection() { xcb_disconnect(c_); }
  xcb_connection_t* c() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }

 private:
  KeysXConnection(xcb_connection_t* c, xcb_screen_t* s) : c_(c), screen_(s) {}
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

template <class R>
struct XReply {
  R* r = nullptr;
  ~XReply() { std::free(r); }
  R* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

// The keys held, a bit per keycode as the keymap reply has them, and the right button.
struct HeldKeys {
  std::array<std::uint8_t, 32> keys{};
  bool right_button = false;
  bool has(std::uint8_t code) const { return keys[code / 8] & (1 << (code % 8)); }
  void set(std::uint32_t code, bool on) {
    if (code >= keys.size() * 8) return;
    const auto bit = static_cast<std::uint8_t>(1 << (code % 8));
    auto& byte = keys[code / 8];
    byte = static_cast<std::uint8_t>(on ? byte | bit : byte & ~bit);
  }
};

struct KeyStateCookies {
  xcb_query_keymap_cookie_t keymap;
  xcb_query_pointer_cookie_t pointer;
};
// The keymap and the pointer's buttons, both asked before either answer is awaited.
KeyStateCookies ask_key_state(const KeysXConnection& x) {
  return {xcb_query_keymap(x.c()), xcb_query_pointer(x.c(), x.screen()->root)};
}
HeldKeys key_state_reply(const KeysXConnection& x, KeyStateCookies cookies) {
  XReply<xcb_query_keymap_reply_t> map{xcb_query_keymap_reply(x.c(), cookies.keymap, nullptr)};
  XReply<xcb_query_pointer_reply_t> pointer{xcb_query_pointer_reply(x.c(), cookies.pointer, nullptr)};
  HeldKeys h;
  if (map) std::copy(std::begin(map->keys), std::end(map->keys), h.keys.begin());
  h.right_button = pointer && (pointer->mask & XCB_BUTTON_MASK_3);
  return h;
}

// The key changes of one watch, on a connection of its own that only the watch reads: the
// server reports raw key and button events to the root window, whatever grabs other clients
// hold (XInput 2.1 on). Closing the connection ends the reports.
class RawKeyFeed {
 public:
  // None without XInput 2.1 or when the selection is refused.
  static std::shared_ptr<RawKeyFeed> open(const std::string& display) {
    auto x = KeysXConnection::open(display);
    if (!x) return nullptr;
    auto* c = x->c();
    const auto* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) return nullptr;
    XReply<xcb_input_xi_query_version_reply_t> v{
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)};
    if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < 1)) return nullptr;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, kRawMask};
    // Selected before the state is asked for: a change in between comes as an event after it.
    auto select = xcb_input_xi_select_events_checked(c, x->screen()->root, 1, &mask.head);
    auto held = key_state_reply(*x, ask_key_state(*x));
    auto* err = xcb_request_check(c, select);  // answered already: the state came after it
    const bool refused = err != nullptr;
    std::free(err);
    if (refused) return nullptr;
    return std::shared_ptr<RawKeyFeed>(new RawKeyFeed(std::move(x), ext->major_opcode, held));
  }

  // The keys held after the events that came in, read without a trip to the server; true when
  // there were any.
  bool drain(HeldKeys& out) {
    std::lock_guard lock(mutex_);
    bool any = false;
    while (auto* e = xcb_poll_for_event(x_->c())) {
      any = true;
      apply(e);
      std::free(e);
    }
    // A lost display holds no keys, as a failed read gives none.
    if (xcb_connection_has_error(x_->c())) held_ = {};
    out = held_;
    return any;
  }

  // The feed's connection broke (the display went away).
  bool broken() const { return xcb_connection_has_error(x_->c()) != 0; }

  // Until bytes come from the server or `limit` passes.
  void wait(std::chrono::milliseconds limit) const {
    pollfd p{xcb_get_file_descriptor(x_->c()), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, kMaxWaitMs)));
  }

 private:
  static constexpr std::uint32_t kRawMask =
      XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
      XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
  static constexpr std::uint32_t kRightButton = 3;
  static constexpr std::int64_t kMaxWaitMs = 1000;

  RawKeyFeed(std::shared_ptr<KeysXConnection> x, std::uint8_t opcode, HeldKeys held)
      : x_(std::move(x)), opcode_(opcode), held_(held) {}

  void apply(const xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_GE_GENERIC) return;
    const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(e);
    if (raw->extension != opcode_) return;
    switch (raw->event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE:
        held_.set(raw->detail, raw->event_type == XCB_INPUT_RAW_KEY_PRESS);
        break;
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE:
        if (raw->detail == kRightButton) held_.right_button = raw->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        break;
      default:
        break;
    }
  }

  std::shared_ptr<KeysXConnection> x_;
  std::uint8_t opcode_;
  std::mutex mutex_;  // guards held_ and the event queue; held over no wait
  HeldKeys held_;
};

// Outside a key watch (and without XInput 2.1) each read asks the server for the keymap and the
// pointer; during one, the watch's feed answers.
class X11Input final : public Input {
 public:
  X11Input(std::shared_ptr<KeysXConnection> x, std::string display) : x_(std::move(x)), display_(std::move(display)) {
    load_keymap();
  }

  std::optional<std::string> foreground_class() override {
    auto* c = x_->c();
    XReply<xcb_get_input_focus_reply_t> focus{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return std::nullopt;
    xcb_window_t w = focus->focus;
    // The focus may sit on a child of the top-level window that names the class.
    for (int depth = 0; depth < kMaxWalk && w != XCB_NONE && w != x_->screen()->root; ++depth) {
      if (auto cls = wm_class(w)) return cls;
      XReply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)};
      if (!tree) break;
      w = tree->parent;
    }
    return std::nullopt;
  }

  void keys_down(std::span<const std::uint16_t> vks, std::span<bool> down) override {
    HeldKeys held;
    if (auto feed = current_feed())
      feed->drain(held);
    else
      held = key_state_reply(*x_, ask_key_state(*x_));
    for (std::size_t i = 0; i < vks.size() && i < down.size(); ++i) {
      if (vks[i] == kVkRightButton) {
        down[i] = held.right_button;
        continue;
      }
      auto code = keycode_of(vks[i]);
      down[i] = code && held.has(*code);
    }
  }

  void start_key_watch() override {
    std::shared_ptr<RawKeyFeed> feed;  // released after the lock, when a stop came meanwhile
    std::unique_lock lock(mutex_);
    if (watchers_++ > 0) return;
    const auto generation = ++generation_;
    lock.unlock();
    feed = RawKeyFeed::open(display_);
    lock.lock();
    if (generation == generation_) feed_.swap(feed);
  }

  void stop_key_watch() override {
    std::shared_ptr<RawKeyFeed> feed;  // closed after the lock
    std::lock_guard lock(mutex_);
    if (watchers_ == 0 || --watchers_ > 0) return;
    ++generation_;
    feed_.swap(feed);
  }

  bool wait_key_change(std::chrono::milliseconds limit) override {
    auto feed = current_feed();
    if (!feed) return false;
    HeldKeys ignored;
    if (!feed->drain(ignored)) feed->wait(limit);
    return true;
  }

  bool lost() override {
    if (xcb_connection_has_error(x_->c())) return true;
    auto feed = current_feed();
    return feed && feed->broken();
  }

 private:
  static constexpr int kMaxWalk = 16;

  std::shared_ptr<RawKeyFeed> current_feed() {
    std::lock_guard lock(mutex_);
    return feed_;
  }

  std::optional<std::string> wm_class(xcb_window_t w) const {
    auto* c = x_->c();
    XReply<xcb_get_property_reply_t> p{xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr)};
    if (!p || p->format != 8) return std::nullopt;
    auto len = xcb_get_property_value_length(p.r);
    if (len <= 0) return std::nullopt;
    std::string v(static_cast<const char*>(xcb_get_property_value(p.r)), static_cast<std::size_t>(len));
    // "instance\0class\0": the class is the second text.
    auto cut = v.find('\0');
    if (cut == std::string::npos) return std::nullopt;
    auto cls = v.substr(cut + 1);
    if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return cls;
  }

  // Letters and digits: the keycode whose unshifted keysym is the lower-case character.
  std::optional<std::uint8_t> keycode_of(std::uint16_t vk) const {
    std::uint32_t sym = 0;
    if (vk >= 'A' && vk <= 'Z') sym = vk - 'A' + 'a';
    else if (vk >= '0' && vk <= '9') sym = vk;
    else return std::nullopt;
    for (std::size_t i = 0; i < codes_.size(); ++i)
      if (codes_[i] == sym) return static_cast<std::uint8_t>(i);
    return std::nullopt;
  }

  void load_keymap() {
    auto* c = x_->c();
    const auto* setup = xcb_get_setup(c);
    auto min = setup->min_keycode, max = setup->max_keycode;
    codes_.assign(256, 0);
    XReply<xcb_get_keyboard_mapping_reply_t> m{xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, min, static_cast<std::uint8_t>(max - min + 1)), nullptr)};
    if (!m) return;
    const auto* syms = xcb_get_keyboard_mapping_keysyms(m.r);
    const int per = m->keysyms_per_keycode;
    for (int k = min; k <= max; ++k) codes_[static_cast<std::size_t>(k)] = syms[(k - min) * per];
  }

  std::shared_ptr<KeysXConnection> x_;
  std::string display_;
  std::vector<std::uint32_t> codes_;  // first keysym per keycode
  std::mutex mutex_;                  // guards what follows; held over no wait
  std::shared_ptr<RawKeyFeed> feed_;  // while a watch runs
  int watchers_ = 0;
  std::uint64_t generation_ = 0;  // one more at the first start and the last stop
};

class X11Screen final : public Screen {
 public:
  explicit X11Screen(std::shared_ptr<KeysXConnection> x) : x_(std::move(x)) {}

  ScreenSize size() override { return {x_->screen()->width_in_pixels, x_->screen()->height_in_pixels}; }

  std::optional<std::vector<std::uint8_t>> grab(std::int32_t x, std::int32_t y, std::int32_t width,
                                                std::int32_t height) override {
    if (width <= 0 || height <= 0) return std::nullopt;
    auto* c = x_->c();
    auto* s = x_->screen();
    XReply<xcb_get_image_reply_t> img{xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0U),
        nullptr)};
    if (!img) return std::nullopt;
    const auto want = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Depth 24 and 32 roots come as four bytes a pixel in the server's byte order: blue, green,
    // red, spare on the little-endian servers this runs on.
    if (static_cast<std::size_t>(xcb_get_image_data_length(img.r)) < want) return std::nullopt;
    const auto* data = xcb_get_image_data(img.r);
    std::vector<std::uint8_t> out(data, data + want);
    return out;
  }

 private:
  std::shared_ptr<KeysXConnection> x_;
};

}  // namespace

std::shared_ptr<Input> make_input(const std::string& display) {
  auto x = KeysXConnection::open(display);
  if (!x) return nullptr;
  return std::make_shared<X11Input>(std::move(x), display);
}

std::shared_ptr<Screen> make_screen(const std::string& display) {
  auto x = KeysXConnection::open(display);
  if (!x) return nullptr;
  return std::make_shared<X11Screen>(std::move(x));
}

}  // namespace tvl::platform
