#include "shell/web/window_model.hpp"

#include "shell/web/core.hpp"

namespace tvl::shell {

void WebWindow::send_to_pages(const json::Json& j) {
  auto core = core_.lock();
  if (!core) return;
  for (auto& c : core->conns_of(config_.label)) c->send(j);
}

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
  if (auto r = change([] {}); !r) return r;
  send_to_pages({{"t", "focus"}});
  return {};
}

std::expected<void, ShellError> WebWindow::emit(std::string_view event, const json::Json& payload) {
  if (auto e = gone()) return std::unexpected(*e);
  send_to_pages({{"t", "event"}, {"event", event}, {"payload", payload}});
  return {};
}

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
    if (it != core->windows.end() && it->second.get() == this) core->windows.erase(it);
    for (auto& c : core->conns)
      if (c->label == config_.label) conns.push_back(c);
  }
  for (auto& c : conns) {
    c->open = false;
    c->socket->close();
  }
  core->close_viewer(config_.label);
  return {};
}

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
