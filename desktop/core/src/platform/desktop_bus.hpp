#pragma once
// The desktop's message bus: the tray icon as a StatusNotifierItem with its menu (the
// com.canonical.dbusmenu interface), and desktop notifications (org.freedesktop.Notifications).
// (A Windows build would use Shell_NotifyIconW with a popup menu, and toast notifications.)
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvl::platform {

struct TrayEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
};

// The icon as the bus shows it: RGBA pixels, 4 bytes a pixel, rows top to bottom.
struct TrayState {
  std::string id;
  std::string title;
  std::string tooltip;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<TrayEntry> menu;
};

// What the desktop asks of the icon; called on the bus's own thread.
struct TrayEvents {
  std::function<void(const std::string& item_id)> menu;  // a menu entry was clicked
  std::function<void()> activate;                        // the icon was clicked
};

class DesktopBus {
 public:
  virtual ~DesktopBus() = default;
  // Registers the icon with the desktop's StatusNotifierWatcher. The error says why it is not
  // shown (no watcher on the bus, or the bus refused).
  virtual std::expected<void, std::string> show_tray(TrayState state, TrayEvents events) = 0;
  // Publishes a changed icon, tooltip or menu to the desktop; nothing before `show_tray`.
  virtual void update_tray(TrayState state) = 0;
  // Shows a notification; the error says why it was not shown (no notification service).
  virtual std::expected<void, std::string> notify(const std::string& app_name, const std::string& summary,
                                                  const std::string& body) = 0;
};

// Connects to the bus at `address` (a D-Bus address; empty: the session bus). The error is why
// the bus could not be reached.
std::expected<std::unique_ptr<DesktopBus>, std::string> connect_desktop_bus(const std::string& address);

}  // namespace tvl::platform
