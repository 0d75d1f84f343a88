// The tray model on the desktop bus: the icon, tooltip and menu registered as a status notifier
// item, and its clicks led to the model's handlers.
#include "log/log.hpp"
#include "log/targets.hpp"
#include "shell/web/core.hpp"

namespace tvl::shell {

namespace {

// Copies all it needs out of `icon`, so the result stays usable after the lock is released; the
// callers hold `mutex` while it runs.
platform::TrayState bus_state(const TrayIcon& icon, const std::string& product) {
  platform::TrayState s{icon.id, product, icon.tooltip, icon.image.width, icon.image.height, icon.image.rgba, {}};
  for (const auto& item : icon.menu) {
    auto kind = item.kind == MenuItem::Kind::Check       ? platform::TrayEntry::Kind::Check
                : item.kind == MenuItem::Kind::Separator ? platform::TrayEntry::Kind::Separator
                                                         : platform::TrayEntry::Kind::Item;
    s.menu.push_back({kind, item.id, item.label, item.enabled, item.checked});
  }
  return s;
}

}  // namespace

// Registers the icon on the first successful call; once `tray_shown` is set, a further call only
// sends the current state as an update.
void WebShell::Core::show_tray_on_bus() {
  std::optional<platform::TrayState> state;
  {
    std::lock_guard lock(mutex);
    if (!bus || !tray) return;
    if (tray_shown) {
      state = bus_state(*tray, config.product_name);
    }
  }
  if (state) return bus->update_tray(std::move(*state));
  // The core owns the bus, so a strong reference kept in these callbacks would form a cycle and
  // the core would never be destroyed.
  std::weak_ptr<Core> weak = weak_from_this();
  platform::TrayEvents events;
  events.menu = [weak](const std::string& id) {
    if (auto core = weak.lock()) core->tray_item_clicked(id, true);
  };
  events.activate = [weak] {
    // `activate` passes no arguments, so every activation reaches the handler as a left click.
    if (auto core = weak.lock()) core->tray_icon_clicked({TrayClick::Button::Left, false});
  };
  platform::TrayState first;
  {
    std::lock_guard lock(mutex);
    first = bus_state(*tray, config.product_name);
  }
  auto shown = bus->show_tray(std::move(first), std::move(events));
  if (!shown) {
    log::info(log::kShellTarget, "tray icon not shown, the tray stays a model", {{"reason", shown.error()}});
    return;
  }
  {
    // Set only after registration succeeded; until then `publish_tray` returns without sending
    // anything.
    std::lock_guard lock(mutex);
    tray_shown = true;
  }
  log::info(log::kShellTarget, "tray icon shown");
  publish_tray();  // a change made while it registered
}

void WebShell::Core::publish_tray() {
  std::optional<platform::TrayState> state;
  {
    std::lock_guard lock(mutex);
    if (!bus || !tray_shown || !tray) return;
    state = bus_state(*tray, config.product_name);
  }
  bus->update_tray(std::move(*state));
}

// With `toggle_check` a checked item goes from true to false, the bus gets that state, and only
// then does the handler run, so it finds the new value in the model.
void WebShell::Core::tray_item_clicked(std::string_view id, bool toggle_check) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex);
    if (!tray) return;
    // A check item toggles itself before its handler runs, as a desktop's menu does.
    if (toggle_check)
      for (auto& item : tray->menu)
        if (item.id == id && item.kind == MenuItem::Kind::Check) item.checked = !item.checked;
    handler = tray->on_menu;
  }
  // Called after the lock's scope ends: `publish_tray` takes `mutex` itself, and it is not
  // recursive.
  if (toggle_check) publish_tray();
  if (handler) handler(id);
}

void WebShell::Core::tray_icon_clicked(const TrayClick& click) {
  std::function<void(const TrayClick&)> handler;
  {
    std::lock_guard lock(mutex);
    // Copied so it can run unlocked and stays valid even if `tray` is replaced meanwhile.
    if (tray) handler = tray->on_click;
  }
  if (handler) handler(click);
}

}  // namespace tvl::shell
