// Key state and screen strips over X11 (xcb): the keymap and pointer state, the focused window's
// WM_CLASS, and GetImage of a strip of the root window.
#include "platform/factories.hpp"
#include "platform/input.hpp"

#include <xcb/xcb.h>

#include <algorithm>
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

class X11Input final : public Input {
 public:
  explicit X11Input(std::shared_ptr<KeysXConnection> x) : x_(std::move(x)) { load_keymap(); }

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
    auto* c = x_->c();
    // Both requests go out before either answer is awaited: one trip to the server.
    const bool button = std::find(vks.begin(), vks.end(), kVkRightButton) != vks.end();
    auto keymap_cookie = xcb_query_keymap(c);
    std::optional<xcb_query_pointer_cookie_t> pointer_cookie;
    if (button) pointer_cookie = xcb_query_pointer(c, x_->screen()->root);
    XReply<xcb_query_keymap_reply_t> map{xcb_query_keymap_reply(c, keymap_cookie, nullptr)};
    XReply<xcb_query_pointer_reply_t> pointer;
    if (pointer_cookie) pointer.r = xcb_query_pointer_reply(c, *pointer_cookie, nullptr);
    for (std::size_t i = 0; i < vks.size() && i < down.size(); ++i) {
      if (vks[i] == kVkRightButton) {
        down[i] = pointer && (pointer->mask & XCB_BUTTON_MASK_3);
        continue;
      }
      auto code = keycode_of(vks[i]);
      down[i] = code && map && (map->keys[*code / 8] & (1 << (*code % 8)));
    }
  }

 private:
  static constexpr int kMaxWalk = 16;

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
  std::vector<std::uint32_t> codes_;  // first keysym per keycode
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
  return std::make_shared<X11Input>(std::move(x));
}

std::shared_ptr<Screen> make_screen(const std::string& display) {
  auto x = KeysXConnection::open(display);
  if (!x) return nullptr;
  return std::make_shared<X11Screen>(std::move(x));
}

}  // namespace tvl::platform
