// Other programs' windows over X11 (EWMH properties where a window manager sets them, the core
// protocol otherwise; the Shape extension's input region for click-through). Every answer is
// waited for a bounded time, so a display that stops answering fails the call, not its thread.
#include "platform/desktop.hpp"
#include "platform/factories.hpp"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/linux/xcb_wait.hpp"
#include "text/decimal.hpp"

namespace tvl::platform {
namespace {

// Longest title read; longer titles never match.
constexpr std::uint32_t kMaxTitleWords = 1024;
// Longest resource database read (32-bit words).
constexpr std::uint32_t kMaxResourceWords = 16384;

// Stands in when there is no display to talk to, so callers need no null check. Queries answer
// empty and changes answer false; a window counts as minimised, as it does in X11Desktop when the
// server gives no answer.
class NoDesktop final : public Desktop {
 public:
  std::optional<WindowId> find_window(std::string_view) const override { return std::nullopt; }
  std::optional<WindowRect> rect(WindowId) const override { return std::nullopt; }
  bool minimised(WindowId) const override { return true; }
  std::optional<WindowId> foreground() const override { return std::nullopt; }
  std::vector<TopWindow> top_level_windows() const override { return {}; }
  std::uint32_t dpi(WindowId) const override { return 0; }
  std::optional<ScreenRect> work_area(WindowId) const override { return std::nullopt; }
  bool set_window_pos(WindowId, InsertAfter, ScreenRect, unsigned) override { return false; }
  bool show_window(WindowId, ShowCommand) override { return false; }
  bool topmost(WindowId) const override { return false; }
  bool set_owner(WindowId, std::optional<WindowId>) override { return false; }
  std::optional<WindowId> owner(WindowId) const override { return std::nullopt; }
  bool set_click_through(WindowId, bool) override { return false; }
  std::optional<ScreenPoint> cursor() const override { return std::nullopt; }
  std::string display() const override { return ""; }
};

// The resource database's "Xft.dpi" value, when the text holds one.
std::uint32_t xft_dpi(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  std::size_t at = 0;
  // A match counts only at the start of a line, so a longer resource name that ends in the same
  // text is passed over and the search goes on behind it.
  while ((at = resources.find(key, at)) != std::string_view::npos) {
    if (at == 0 || resources[at - 1] == '\n') {
      auto rest = resources.substr(at + key.size());
      // With nothing but blanks left, the search gives npos; the min turns that into the whole
      // rest, as remove_prefix must not go past the end.
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      std::uint32_t v = 0;
      std::size_t digits = 0;
      // Reads whole digits only: "Xft.dpi: 144" gives 144 and "96.5" gives 96. Five digits at most
      // keep the value under 100000, far from overflow.
      while (digits < rest.size() && digits < 5 && text::is_digit(rest[digits]))
        v = v * 10 + static_cast<std::uint32_t>(rest[digits++] - '0');
      // The first entry at a line start decides, even when it holds no number; 0 then tells the
      // caller to use its default.
      return digits ? v : 0;
    }
    at += key.size();
  }
  return 0;
}

// X11 carries window positions as signed 16-bit numbers. A plain cast would wrap 40000 to -25536,
// on the other side of the screen; the clamp gives 32767.
std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

// Owns one reply from xcb, which is allocated with malloc and so must go back through free, not
// delete. It may hold null for a request that failed or got no answer in time, so test it before
// using the arrow. Copying is off because two owners would free the same block.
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

// Talks to one X server over a connection it owns. Queries send a request and wait for its reply,
// and a missing reply becomes an empty or cautious answer. Changes use checked requests, so their
// result tells whether the server took them, except where the window manager is asked by message:
// there true only means that the message was sent.
class X11Desktop final : public Desktop {
 public:
  X11Desktop(xcb_connection_t* c, std::string display, int screen_number) : c_(c), display_(std::move(display)) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    // The screen number comes from the display name: ":0.1" means the second screen, one step
    // along the list. Its root window is the base for all later coordinates and properties.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    // Atoms are looked up once, since each lookup is a round trip to the server and their numbers
    // stay the same while the connection lives. A failed lookup leaves XCB_NONE.
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    net_client_list_ = atom("_NET_CLIENT_LIST");
    net_wm_state_ = atom("_NET_WM_STATE");
    net_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    net_active_ = atom("_NET_ACTIVE_WINDOW");
    wm_state_ = atom("WM_STATE");
    net_wm_pid_ = atom("_NET_WM_PID");
    net_workarea_ = atom("_NET_WORKAREA");
    net_current_desktop_ = atom("_NET_CURRENT_DESKTOP");
    net_above_ = atom("_NET_WM_STATE_ABOVE");
    net_wm_check_ = atom("_NET_SUPPORTING_WM_CHECK");
    net_restack_ = atom("_NET_RESTACK_WINDOW");
    net_user_time_ = atom("_NET_WM_USER_TIME");
  }
  ~X11Desktop() override { xcb_disconnect(c_); }

  std::optional<WindowId> find_window(std::string_view title) const override {
    // The title must match exactly, and the first match in list order wins when several windows
    // share it.
    for (auto w : top_level_windows_ids())
      if (auto t = title_of(w); t && *t == title) return w;
    return std::nullopt;
  }

  std::optional<WindowRect> rect(WindowId window) const override {
    auto win = static_cast<xcb_window_t>(window);
    Reply geo(x11::reply_within<xcb_get_geometry_reply_t>(c_, xcb_get_geometry(c_, win)));
    if (!geo) return std::nullopt;
    // The geometry's own position is relative to the parent, which may be a window manager's
    // frame. Translating the window's corner (0, 0) to the root gives its place on the screen: a
    // client at (4, 24) in a frame at (100, 100) answers (104, 124), leaving out borders.
    Reply pos(
        x11::reply_within<xcb_translate_coordinates_reply_t>(c_, xcb_translate_coordinates(c_, win, root_, 0, 0)));
    if (!pos) return std::nullopt;
    return WindowRect{pos->dst_x, pos->dst_y, geo->width, geo->height};
  }

  bool minimised(WindowId window) const override {
    auto win = static_cast<xcb_window_t>(window);
    Reply attrs(x11::reply_within<xcb_get_window_attributes_reply_t>(c_, xcb_get_window_attributes(c_, win)));
    // A window that is gone or gives no answer also counts as minimised, so callers do not treat
    // it as being on screen.
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return true;
    // A window manager may keep a minimised window mapped, so the two properties are asked as
    // well: the EWMH hidden state first, then the older WM_STATE, whose first value is the state.
    for (auto a : atoms_of(win, net_wm_state_))
      if (a == net_hidden_) return true;
    auto state = cardinals_of(win, wm_state_, wm_state_);
    return !state.empty() && state.front() == 3;  // IconicState
  }

  std::optional<WindowId> foreground() const override {
    // The window manager's word comes first, because the input focus may sit on a child or helper
    // window instead of the top-level one.
    auto active = atoms_of(root_, net_active_, XCB_ATOM_WINDOW);
    if (!active.empty() && active.front() != XCB_NONE) return active.front();
    Reply focus(x11::reply_within<xcb_get_input_focus_reply_t>(c_, xcb_get_input_focus(c_)));
    // These focus values name no particular window: no focus, focus following the pointer, or the
    // bare root.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root_)
      return std::nullopt;
    return focus->focus;
  }

  std::vector<TopWindow> top_level_windows() const override {
    std::vector<TopWindow> out;
    for (auto w : top_level_windows_ids()) {
      TopWindow t{w, 0, false};
      auto pid = cardinals_of(w, net_wm_pid_, XCB_ATOM_CARDINAL);
      // The pid is what the window's program wrote about itself; without the property it stays 0.
      if (!pid.empty()) t.pid = pid.front();
      Reply attrs(x11::reply_within<xcb_get_window_attributes_reply_t>(c_, xcb_get_window_attributes(c_, w)));
      t.visible = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      out.push_back(t);
    }
    return out;
  }

  // X11 has one DPI for the whole screen: the desktop's "Xft.dpi" setting.
  std::uint32_t dpi(WindowId) const override {
    Reply r(x11::reply_within<xcb_get_property_reply_t>(
        c_, xcb_get_property(c_, 0, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, kMaxResourceWords)));
    // The database is text, so format 8 is the only one that can be parsed. No database, no entry
    // and an entry of 0 all end at the base DPI.
    if (!r || r->format != 8) return kBaseDpi;
    auto* data = static_cast<const char*>(xcb_get_property_value(r.ptr));
    auto v = xft_dpi(std::string_view(data, xcb_get_property_value_length(r.ptr)));
    return v ? v : kBaseDpi;
  }

  // The window manager's work area of the current desktop, else the whole screen.
  std::optional<ScreenRect> work_area(WindowId window) const override {
    // Only checks that the window still exists; the area itself does not depend on where the
    // window is.
    if (!rect(window)) return std::nullopt;
    auto areas = cardinals_of(root_, net_workarea_, XCB_ATOM_CARDINAL);
    auto current = cardinals_of(root_, net_current_desktop_, XCB_ATOM_CARDINAL);
    // The property holds four numbers per desktop: x, y, width and height. Desktop 2 starts at
    // index 8 and needs at least 12 values; a shorter list falls through to the whole screen.
    std::size_t at = current.empty() ? 0 : current.front() * 4;
    if (at + 4 <= areas.size())
      return ScreenRect{static_cast<std::int32_t>(areas[at]), static_cast<std::int32_t>(areas[at + 1]),
                        static_cast<std::int32_t>(areas[at + 2]), static_cast<std::int32_t>(areas[at + 3])};
    Reply geo(x11::reply_within<xcb_get_geometry_reply_t>(c_, xcb_get_geometry(c_, root_)));
    if (!geo) return std::nullopt;
    return ScreenRect{0, 0, geo->width, geo->height};
  }

  // Does the stacking first, then position and size in a single request, so the window does not
  // show an in-between shape. A failed stacking step does not stop the move, but the answer is
  // true only if both parts were taken.
  bool set_window_pos(WindowId window, InsertAfter after, ScreenRect r, unsigned flags) override {
    auto win = static_cast<xcb_window_t>(window);
    bool ok = true;
    if (!(flags & kNoZOrder)) {
      switch (after.kind) {
        case InsertAfter::Kind::Keep: break;
        case InsertAfter::Kind::Topmost:
          // The above state keeps the window over normal ones, and the raise puts it in front of
          // the others. The raise is skipped if the state could not be set.
          ok = set_above(win, true) && configure(win, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
          break;
        case InsertAfter::Kind::NoTopmost: ok = set_above(win, false); break;
        case InsertAfter::Kind::Behind: ok = restack_below(win, static_cast<xcb_window_t>(after.window)); break;
      }
    }
    std::uint16_t mask = 0;
    std::vector<std::uint32_t> values;
    if (!(flags & kNoMove)) {
      mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
      // The server reads the values in the order of the mask's bits: x, y, width, height. The
      // pushes must keep that order. The step through int32 keeps the sign, so -5 is sent as
      // 0xFFFFFFFB.
      values.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(clamp16(r.x))));
      values.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(clamp16(r.y))));
    }
    if (!(flags & kNoSize)) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      // X11 refuses a width or height of 0, so 0 and negative sizes become 1.
      values.push_back(static_cast<std::uint32_t>(std::clamp<std::int32_t>(r.width, 1, 32767)));
      values.push_back(static_cast<std::uint32_t>(std::clamp<std::int32_t>(r.height, 1, 32767)));
    }
    // The configure call stands before the `&&` so that it runs even after a failed stacking step.
    // With both kNoMove and kNoSize set there is nothing to send.
    if (mask) ok = configure(win, mask, values) && ok;
    return ok;
  }

  // Each command other than Hide maps the window without asking for the focus.
  bool show_window(WindowId window, ShowCommand command) override {
    auto win = static_cast<xcb_window_t>(window);
    if (command == ShowCommand::Hide) return checked(xcb_unmap_window_checked(c_, win));
    // A user time of 0 asks the window manager not to give the window the focus.
    std::uint32_t zero = 0;
    // Must be sent before the map request, as the window manager looks at the property when the
    // window appears. It is not checked: a failure costs only the focus hint, and the map request
    // gives the answer.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, net_user_time_, XCB_ATOM_CARDINAL, 32, 1, &zero);
    return checked(xcb_map_window_checked(c_, win));
  }

  bool topmost(WindowId window) const override {
    // Reads the state property, which the window manager updates in its own time, so a change just
    // asked for may not show here yet.
    for (auto a : atoms_of(static_cast<xcb_window_t>(window), net_wm_state_))
      if (a == net_above_) return true;
    return false;
  }

  // The owner is the WM_TRANSIENT_FOR property, which window managers use to keep a dialog with
  // its main window. None deletes it, and deleting a property that is not set is no error.
  bool set_owner(WindowId window, std::optional<WindowId> owner) override {
    auto win = static_cast<xcb_window_t>(window);
    if (!owner) return checked(xcb_delete_property_checked(c_, win, XCB_ATOM_WM_TRANSIENT_FOR));
    auto o = static_cast<xcb_window_t>(*owner);
    return checked(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_TRANSIENT_FOR,
                                               XCB_ATOM_WINDOW, 32, 1, &o));
  }

  std::optional<WindowId> owner(WindowId window) const override {
    auto o = cardinals_of(static_cast<xcb_window_t>(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    if (o.empty() || o.front() == XCB_NONE) return std::nullopt;
    return o.front();
  }

  // An empty input region lets every pointer event through; the default region takes them again.
  bool set_click_through(WindowId window, bool on) override {
    auto win = static_cast<xcb_window_t>(window);
    // Zero rectangles make the empty region. The drawn shape stays as it is, because only the
    // input kind is set.
    if (on)
      return checked(xcb_shape_rectangles_checked(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                                  XCB_CLIP_ORDERING_UNSORTED, win, 0, 0, 0, nullptr));
    return checked(xcb_shape_mask_checked(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, win, 0, 0, XCB_NONE));
  }

  std::optional<ScreenPoint> cursor() const override {
    Reply p(x11::reply_within<xcb_query_pointer_reply_t>(c_, xcb_query_pointer(c_, root_)));
    if (!p) return std::nullopt;
    return ScreenPoint{p->root_x, p->root_y};
  }

  std::string display() const override { return display_; }

 private:
  // Takes the cookie of a request's checked form; the plain form's errors would arrive as events
  // instead.
  bool checked(xcb_void_cookie_t cookie) const { return x11::request_taken(c_, cookie); }

  // The values must stand in ascending order of the mask's bits, one for each bit set.
  bool configure(xcb_window_t w, std::uint16_t mask, const std::vector<std::uint32_t>& values) const {
    return checked(xcb_configure_window_checked(c_, w, mask, values.data()));
  }

  // A manager that follows EWMH sets this property on the root. It is read at each call, so one
  // that starts or ends later is noticed.
  bool window_manager() const { return !cardinals_of(root_, net_wm_check_, XCB_ATOM_WINDOW).empty(); }

  // Asks the window manager for something, as EWMH lays down: the event goes to the root but names
  // the window it is about. The two substructure masks are the ones a window manager listens with.
  // Nothing comes back, so callers cannot learn whether the wish was granted.
  void client_message(xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data) const {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = type;
    std::copy(data.begin(), data.end(), e.data.data32);
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    // No reply is waited for here, so without the flush the event could stay in xcb's buffer.
    xcb_flush(c_);
  }

  // The "above" state: asked of the window manager when there is one, else set on the window.
  bool set_above(xcb_window_t w, bool on) const {
    if (window_manager()) {
      // The first number is the action, 1 to add and 0 to remove. The 2 names the source as a
      // pager-like tool, since the window may belong to another program.
      client_message(w, net_wm_state_, {on ? 1u : 0u, net_above_, 0, 2, 0});
      return true;
    }
    auto state = atoms_of(w, net_wm_state_);
    // The other states in the list are kept, and removing the atom before adding it prevents a
    // duplicate.
    std::erase(state, net_above_);
    if (on) state.push_back(net_above_);
    return checked(xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, w, net_wm_state_, XCB_ATOM_ATOM, 32,
                                               static_cast<std::uint32_t>(state.size()), state.data()));
  }

  // Directly behind `sibling`: through the window manager (whose frames are the siblings), else a
  // plain configure.
  bool restack_below(xcb_window_t w, xcb_window_t sibling) const {
    if (window_manager()) {
      client_message(w, net_restack_, {2, sibling, XCB_STACK_MODE_BELOW, 0, 0});
      return true;
    }
    // Sibling comes before stack mode, as its mask bit is the lower one. Without a manager's
    // frames both windows are expected to share a parent, which X11 demands of siblings.
    return configure(w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, {sibling, XCB_STACK_MODE_BELOW});
  }

  xcb_atom_t atom(const char* name) const {
    Reply r(x11::reply_within<xcb_intern_atom_reply_t>(c_, xcb_intern_atom(c_, 0, std::strlen(name), name)));
    return r ? r->atom : XCB_NONE;
  }

  // Reads a property of 32-bit values, whatever they mean: numbers, atoms or window ids. A missing
  // property, another type or a failed request gives an empty list, so callers test for empty
  // before taking the first value. At most 1024 values are read.
  std::vector<std::uint32_t> cardinals_of(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) const {
    Reply r(x11::reply_within<xcb_get_property_reply_t>(c_, xcb_get_property(c_, 0, w, prop, type, 0, kMaxTitleWords)));
    if (!r || r->format != 32) return {};
    auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(r.ptr));
    // The length is in bytes, so 12 bytes are three values. They are copied out before the reply
    // is freed.
    return {data, data + xcb_get_property_value_length(r.ptr) / 4};
  }
  std::vector<std::uint32_t> atoms_of(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type = XCB_ATOM_ATOM) const {
    return cardinals_of(w, prop, type);
  }

  std::optional<std::string> text_of(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) const {
    Reply r(x11::reply_within<xcb_get_property_reply_t>(c_, xcb_get_property(c_, 0, w, prop, type, 0, kMaxTitleWords)));
    // Bytes left over mean that the text is longer than the 4096 read, or of another type; half a
    // title is not given out, as it could match wrongly.
    if (!r || r->type == XCB_NONE || r->format != 8 || r->bytes_after > 0) return std::nullopt;
    auto* data = static_cast<const char*>(xcb_get_property_value(r.ptr));
    return std::string(data, xcb_get_property_value_length(r.ptr));
  }

  std::optional<std::string> title_of(xcb_window_t w) const {
    // The UTF-8 title is preferred, even when it is empty; the older property is read only if the
    // first is missing or unusable.
    if (auto t = text_of(w, net_wm_name_, utf8_)) return t;
    return text_of(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  }

  // The window manager's client list when there is one, else the root's children and, for
  // reparenting managers without the list, their children.
  std::vector<xcb_window_t> top_level_windows_ids() const {
    auto clients = atoms_of(root_, net_client_list_, XCB_ATOM_WINDOW);
    if (!clients.empty()) return {clients.begin(), clients.end()};
    std::vector<xcb_window_t> out;
    auto children = children_of(root_);
    out.insert(out.end(), children.begin(), children.end());
    // The loop goes over the separate list of direct children, because inserting into the result
    // while walking it would break the iterators. It goes one level down, where a client sits
    // inside its frame.
    for (auto child : children) {
      auto grand = children_of(child);
      out.insert(out.end(), grand.begin(), grand.end());
    }
    return out;
  }

  std::vector<xcb_window_t> children_of(xcb_window_t w) const {
    Reply tree(x11::reply_within<xcb_query_tree_reply_t>(c_, xcb_query_tree(c_, w)));
    if (!tree) return {};
    auto* kids = xcb_query_tree_children(tree.ptr);
    // The ids lie inside the reply, so they are copied before it is freed on return.
    return {kids, kids + xcb_query_tree_children_length(tree.ptr)};
  }

  xcb_connection_t* c_;
  std::string display_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_wm_name_, utf8_, net_client_list_, net_wm_state_, net_hidden_, net_active_, wm_state_;
  xcb_atom_t net_wm_pid_, net_workarea_, net_current_desktop_, net_above_, net_wm_check_, net_restack_, net_user_time_;
};

}  // namespace

// Converts to signed sizes for arithmetic with positions; a size beyond the int32 maximum is cut
// to it instead of turning negative.
std::optional<ScreenRect> screen_rect(const Desktop& desktop, WindowId window) {
  auto r = desktop.rect(window);
  if (!r) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return ScreenRect{r->x, r->y, static_cast<std::int32_t>(std::min(r->width, kMax)),
                    static_cast<std::int32_t>(std::min(r->height, kMax))};
}

// Picks a program's main window by size, which passes over small helper windows. Hidden windows
// and those that vanish during the search are skipped, and a window without area cannot win
// because the best starts at 0.
std::optional<WindowId> largest_window_of(const Desktop& desktop, std::uint32_t pid) {
  std::optional<WindowId> best;
  std::int64_t best_area = 0;
  for (const auto& w : desktop.top_level_windows()) {
    if (w.pid != pid || !w.visible) continue;
    auto r = screen_rect(desktop, w.id);
    if (!r) continue;
    // Multiplied in 64 bits: 65535 by 65535 is 4294836225, more than an int32 holds.
    const std::int64_t area = std::int64_t{r->width} * r->height;
    if (area > best_area) best_area = area, best = w.id;  // the first of equal windows stays
  }
  return best;
}

// Gives a working object in each case: an empty name falls back to DISPLAY, and a display that is
// missing or refuses the connection gives NoDesktop.
std::unique_ptr<Desktop> make_desktop(const std::string& display) {
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return std::make_unique<NoDesktop>();
    name = env;
  }
  int screen = 0;
  auto* c = xcb_connect(name.c_str(), &screen);
  // xcb_connect hands back an object even on failure, and that object must be disconnected too, or
  // its memory is lost.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::make_unique<NoDesktop>();
  }
  // The connection now belongs to the object, whose destructor closes it.
  return std::make_unique<X11Desktop>(c, name, screen);
}

}  // namespace tvl::platform
