/*
 * Carries out window and tray changes on the in-memory model first and then passes them on to
 * whatever shows them. A WebWindow holds its core weakly: pages are reached through the core's
 * connections, the browser window through its viewer and desktop calls, and with the core gone the
 * setters change only the model. TrayModel edits the core's tray icon under the core's mutex and
 * publishes it afterwards. Neither kind of lock is held while sockets, the desktop or the tray bus
 * are called, except that the two small native callbacks lock the window's own mutex.
 */
#include "shell/web/window_model.hpp"

#include "shell/web/core.hpp"

namespace tvl::shell {

void WebWindow::send_to_pages(const json::Json& j) {
  auto core = core_.lock();
  if (!core) return;
  for (auto& c : core->conns_of(config_.label)) c->send(j);
}

// Pages get the geometry multiplied by the monitor's scale: at 1.5, a 400x300 window at (10, 20)
// is sent as 600x450 at (15, 30).
void WebWindow::push_geometry() {
  auto [size, pos] = geometry();
  double s = monitor_.scale_factor;
  send_to_pages({{"t", "geometry"}, {"x", pos.x * s}, {"y", pos.y * s}, {"width", size.width * s},
                 {"height", size.height * s}});
}

std::expected<void, ShellError> WebWindow::show() {
  if (auto r = change([&] { visible_ = true; }); !r) return r;
  auto core = core_.lock();
  if (!core) return {};
  // The test keeps a repeated `show` from opening a second browser window.
  if (core->needs_viewer(*this)) core->open_viewer(config_.label);
  return {};
}

std::expected<void, ShellError> WebWindow::hide() {
  if (auto r = change([&] { visible_ = false; }); !r) return r;
  // A hidden window's browser window goes; showing it again opens a new one.
  if (auto core = core_.lock()) core->close_viewer(config_.label);
  return {};
}

std::expected<void, ShellError> WebWindow::set_focus() {
  // Changes nothing; the call is made only for the error `change` can return.
  if (auto r = change([] {}); !r) return r;
  send_to_pages({{"t", "focus"}});
  return {};
}

// `apply` is a plain function pointer, so the callbacks capture nothing and read the value from
// the window instead. They lock mutex_ themselves, so it has to be free again before the call.
// What gets applied is the value current at that moment, so quick successive changes settle on the
// last one.
std::expected<void, ShellError> WebWindow::to_native(bool (*apply)(platform::Desktop&, platform::WindowId,
                                                                     const WebWindow&),
                                                     const char* failure) {
  auto core = core_.lock();
  if (!core || !core->desktop) return {};
  std::optional<platform::WindowId> native;
  {
    std::lock_guard lock(mutex_);
    native = applied_to_;
  }
  // A browser window not found yet gets the change when its handle is first asked for.
  if (native && !apply(*core->desktop, *native, *this))
    return std::unexpected(ShellError{ShellError::Kind::Failed, failure});
  return {};
}

std::expected<void, ShellError> WebWindow::set_ignore_cursor_events(bool on) {
  if (auto r = change([&] { click_through_ = on; }); !r) return r;
  return to_native([](platform::Desktop& d, platform::WindowId n, const WebWindow& w) {
    std::lock_guard lock(w.mutex_);
    return d.set_click_through(n, w.click_through_);
  }, "input region not set");
}

std::expected<void, ShellError> WebWindow::set_owner(std::optional<platform::WindowId> owner) {
  if (auto r = change([&] { owner_ = owner; }); !r) return r;
  return to_native([](platform::Desktop& d, platform::WindowId n, const WebWindow& w) {
    std::lock_guard lock(w.mutex_);
    return d.set_owner(n, w.owner_);
  }, "owner not set");
}

// The viewer's browser window; a new one gets the window's click-through and owner.
std::expected<platform::WindowId, ShellError> WebWindow::native_handle() const {
  if (auto e = gone()) return std::unexpected(*e);
  auto core = core_.lock();
  if (!core) return std::unexpected(ShellError{ShellError::Kind::NoWindow, config_.label});
  auto native = core->native_window(config_.label);
  if (!native) return std::unexpected(ShellError{ShellError::Kind::Failed, "no native window"});
  bool through = false;
  std::optional<platform::WindowId> owner;
  bool fresh = false;
  {
    std::lock_guard lock(mutex_);
    // applied_to_ remembers which browser window already has the settings. After hide and show the
    // handle is a different one, so they are applied again; asking twice for the same handle
    // applies nothing.
    fresh = applied_to_ != native;
    // Stored before the settings are applied, so a change made from now on already goes to the new
    // browser window.
    applied_to_ = native;
    through = click_through_;
    owner = owner_;
  }
  if (fresh) {
    if (through) (void)core->desktop->set_click_through(*native, true);
    if (owner) (void)core->desktop->set_owner(*native, owner);
  }
  return *native;
}

// With no page connected the event goes nowhere and is not kept for later, yet the call succeeds.
std::expected<void, ShellError> WebWindow::emit(std::string_view event, const json::Json& payload) {
  if (auto e = gone()) return std::unexpected(*e);
  send_to_pages({{"t", "event"}, {"event", event}, {"payload", payload}});
  return {};
}

// closed_ makes a second call do nothing. Once the entry is erased the window's token no longer
// admits a page and its label is free for build_window.
std::expected<void, ShellError> WebWindow::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
  }
  auto core = core_.lock();
  if (!core) return {};
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(core->mutex);
    auto it = core->windows.find(config_.label);
    // The pointer is compared because another window may be registered under this label, as when
    // build_window turned this one down; that entry must stay.
    if (it != core->windows.end() && it->second.get() == this) core->windows.erase(it);
    for (auto& c : core->conns)
      if (c->label == config_.label) conns.push_back(c);
  }
  // The sockets are closed after the core's mutex is released, since serve_socket takes it to
  // remove its Conn when reading ends.
  for (auto& c : conns) {
    c->open = false;
    c->socket->close();
  }
  core->close_viewer(config_.label);
  return {};
}

// Without a tray icon the text is dropped, not saved for a later set_tray.
void TrayModel::set_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(core_.mutex);
    if (core_.tray) core_.tray->tooltip = std::move(tooltip);
  }
  core_.publish_tray();
}
void TrayModel::set_image(Image image) {
  {
    std::lock_guard lock(core_.mutex);
    if (core_.tray) core_.tray->image = std::move(image);
  }
  core_.publish_tray();
}
void TrayModel::set_item_label(std::string_view id, std::string label) {
  {
    std::lock_guard lock(core_.mutex);
    if (!core_.tray) return;
    // Each item with this id is changed, so the label is copied rather than moved; an unknown id
    // changes nothing.
    for (auto& item : core_.tray->menu)
      if (item.id == id) item.label = label;
  }
  core_.publish_tray();
}
void TrayModel::set_item_checked(std::string_view id, bool checked) {
  {
    std::lock_guard lock(core_.mutex);
    if (!core_.tray) return;
    for (auto& item : core_.tray->menu)
      if (item.id == id) item.checked = checked;
  }
  core_.publish_tray();
}

}  // namespace tvl::shell
