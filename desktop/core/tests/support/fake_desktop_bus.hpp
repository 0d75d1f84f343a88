#pragma once
// A private message bus for tests (its own dbus-daemon on a socket in a temporary folder, never
// the machine's session bus) with a fake StatusNotifierWatcher and a fake notification service,
// and the means to read and click the registered tray item as a desktop would.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

class FakeDesktopBus {
 public:
  struct Services {
    bool watcher = true;
    bool notifications = true;
  };
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };
  struct Entry {
    int id = 0;
    std::string type;  // "separator", else empty
    std::string label;
    bool enabled = true;
    std::string toggle_type;  // "checkmark" for check items
    int toggle_state = -1;
  };
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
  };

  explicit FakeDesktopBus(Services services);
  FakeDesktopBus() : FakeDesktopBus(Services{}) {}
  ~FakeDesktopBus();
  FakeDesktopBus(const FakeDesktopBus&) = delete;
  FakeDesktopBus& operator=(const FakeDesktopBus&) = delete;

  // The bus's address, for the program's DBUS_SESSION_BUS_ADDRESS or the shell's option.
  const std::string& address() const { return address_; }
  // The service names that registered a tray item, in order.
  std::vector<std::string> registered() const;
  std::vector<Shown> notifications() const;

  // The registered item (the last one) as a desktop reads it; empty when the call failed.
  std::optional<std::string> tooltip() const;
  std::optional<std::string> title() const;
  std::optional<Pixmap> icon() const;
  std::vector<Entry> layout() const;
  // A click on menu entry `id`, and a left click on the icon.
  bool click(int id) const;
  bool activate() const;
  // Why the last failed call to the item failed (the bus's error text), empty before one fails.
  std::string last_error() const;

 private:
  struct Impl;
  TempDir dir_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl::test
