// Other programs' windows over X11 (EWMH properties where a window manager sets them, the core
// protocol otherwise).
#include "platform/desktop.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tvl::platform {
namespace {

// Longest title read; longer titles never match.
constexpr std::uint32_t kMaxTitleWords = 1024;

class NoDesktop final : public Desktop {
 public:
  std::optional<WindowId> find_window(std::string_view) const override { return std::nullopt; }
  std::optional<WindowRect> rect(WindowId) const override { return std::nullopt; }
  bool minimised(WindowId) const override { return true; }
  std::optional<WindowId> foreground() const override { return std::nullopt; }
  std::string display() const override { return ""; }
};

template <class T>
struct Reply {
  T* ptr = nullptr;
  explicit Reply(T* p) : ptr(p) {}
  ~Reply() { std::free(ptr); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

class X11Desktop final : public Desktop {
 public:
  X11Desktop(xcb_connection_t* c, std::string display, int screen_number) : c_(c), display_(std::move(display)) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    net_client_list_ = atom("_NET_CLIENT_LIST");
    net_wm_state_ = atom("_NET_WM_STATE");
    net_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    net_active_ = atom("_NET_ACTIVE_WINDOW");
    wm_state_ = atom("WM_STATE");
  }
  ~X11Desktop() override { xcb_disconnect(c_); }

  std::optional<WindowId> find_window(std::string_view title) const override {
    for (auto w : top_level_windows())
      if (auto t = title_of(w); t && *t == title) return w;
    return std::nullopt;
  }

  std::optional<WindowRect> rect(WindowId window) const override {
    auto win = static_cast<xcb_window_t>(window);
    Reply geo(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, win), nullptr));
    if (!geo) return std::nullopt;
    Reply pos(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, win, root_, 0, 0), nullptr));
    if (!pos) return std::nullopt;
    return WindowRect{pos->dst_x, pos->dst_y, geo->width, geo->height};
  }

  bool minimised(WindowId window) const override {
    auto win = static_cast<xcb_window_t>(window);
    Reply attrs(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, win), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return true;
    for (auto a : atoms_of(win, net_wm_state_))
      if (a == net_hidden_) return true;
    auto state = cardinals_of(win, wm_state_, wm_state_);
    return !state.empty() && state.front() == 3;  // IconicState
  }

  std::optional<WindowId> foreground() const override {
    auto active = atoms_of(root_, net_active_, XCB_ATOM_WINDOW);
    if (!active.empty() && active.front() != XCB_NONE) return active.front();
    Reply focus(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root_)
      return std::nullopt;
    return focus->focus;
  }

  std::string display() const override { return display_; }

 private:
  xcb_atom_t atom(const char* name) const {
    Reply r(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : XCB_NONE;
  }

  std::vector<std::uint32_t> cardinals_of(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) const {
    Reply r(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, kMaxTitleWords), nullptr));
    if (!r || r->format != 32) return {};
    auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(r.ptr));
    return {data, data + xcb_get_property_value_length(r.ptr) / 4};
  }
  std::vector<std::uint32_t> atoms_of(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type = XCB_ATOM_ATOM) const {
    return cardinals_of(w, prop, type);
  }

  std::optional<std::string> text_of(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) const {
    Reply r(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, kMaxTitleWords), nullptr));
    if (!r || r->type == XCB_NONE || r->format != 8 || r->bytes_after > 0) return std::nullopt;
    auto* data = static_cast<const char*>(xcb_get_property_value(r.ptr));
    return std::string(data, xcb_get_property_value_length(r.ptr));
  }

  std::optional<std::string> title_of(xcb_window_t w) const {
    if (auto t = text_of(w, net_wm_name_, utf8_)) return t;
    return text_of(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  }

  // The window manager's client list when there is one, else the root's children and, for
  // reparenting managers without the list, their children.
  std::vector<xcb_window_t> top_level_windows() const {
    auto clients = atoms_of(root_, net_client_list_, XCB_ATOM_WINDOW);
    if (!clients.empty()) return {clients.begin(), clients.end()};
    std::vector<xcb_window_t> out;
    auto children = children_of(root_);
    out.insert(out.end(), children.begin(), children.end());
    for (auto child : children) {
      auto grand = children_of(child);
      out.insert(out.end(), grand.begin(), grand.end());
    }
    return out;
  }

  std::vector<xcb_window_t> children_of(xcb_window_t w) const {
    Reply tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
    if (!tree) return {};
    auto* kids = xcb_query_tree_children(tree.ptr);
    return {kids, kids + xcb_query_tree_children_length(tree.ptr)};
  }

  xcb_connection_t* c_;
  std::string display_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_wm_name_, utf8_, net_client_list_, net_wm_state_, net_hidden_, net_active_, wm_state_;
};

}  // namespace

std::unique_ptr<Desktop> make_desktop(const std::string& display) {
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return std::make_unique<NoDesktop>();
    name = env;
  }
  int screen = 0;
  auto* c = xcb_connect(name.c_str(), &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::make_unique<NoDesktop>();
  }
  return std::make_unique<X11Desktop>(c, name, screen);
}

}  // namespace tvl::platform
