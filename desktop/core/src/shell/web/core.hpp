#pragma once
// The web shell's shared state: its windows, the pages' connections and the tray, as the server,
// the bridge, the window model and the viewer launch see it.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/server.hpp"
#include "platform/desktop_bus.hpp"
#include "shell/web/web_shell.hpp"
#include "shell/web/window_model.hpp"

namespace tvl::shell {

// A launch page not yet used is deleted this long after it was written.
inline constexpr std::chrono::seconds kLaunchPageLife{30};
// What the launch pages of opened links are kept under (no window has this label).
inline constexpr const char* kLinkLaunchPages = "#links";

// `bytes` random bytes as lowercase hexadecimal.
std::string random_hex(std::size_t bytes);

// A page's connection: its window and its socket. Closed once the page is gone.
struct Conn {
  std::string label;
  std::shared_ptr<net::WebSocket> socket;
  std::atomic<bool> open{true};
  void send(const json::Json& j) {
    if (open) socket->write(json::write_compact(j));
  }
  void send_ordered(const json::OrderedJson& j) {
    if (open) socket->write(json::write_compact(j));
  }
  void send_text(std::string message) {
    if (open) socket->write(std::move(message));
  }
};

// A viewer process the shell started for one window (see viewer.cpp).
struct ViewerProcess;

struct WebShell::Core : std::enable_shared_from_this<WebShell::Core> {
  mutable std::mutex mutex;
  AppConfig config;
  runtime::Executor executor;
  Viewer viewer;
  Monitor monitor;
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::LinkOpener> links;
  std::unique_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  CommandHandler handler;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
  std::vector<std::shared_ptr<Conn>> conns;
  runtime::Clock* clock = nullptr;
  std::multimap<std::string, std::filesystem::path, std::less<>> launch_pages;  // label -> page file
  std::optional<TrayIcon> tray;
  TrayModel tray_model{*this};
  std::map<std::string, std::shared_ptr<ViewerProcess>, std::less<>> viewers;  // running, by label
  std::function<void(std::string_view label)> on_viewer_closed;
  bool sandbox_warned = false;
  std::unique_ptr<platform::DesktopBus> bus;  // none: no desktop bus reached
  std::shared_ptr<platform::Desktop> desktop;  // none: windows have no native handle
  bool tray_shown = false;                     // the icon is registered on the bus

  std::mutex exit_mutex;  // guards the two members below
  std::optional<int> exit_code;
  std::optional<pthread_t> run_thread;  // the thread in `run`, woken by SIGUSR1 on `exit`

  std::vector<std::shared_ptr<Conn>> conns_of(std::string_view label) {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& c : conns)
      if (label.empty() || c->label == label) out.push_back(c);
    return out;
  }
  std::optional<std::string> label_of_token(std::string_view token) const;
  // The open window labelled `label`, or none.
  std::shared_ptr<WebWindow> window_of(std::string_view label) const {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  // An event to every page of every window.
  void broadcast(std::string_view event, const json::Json& payload) {
    for (auto& c : conns_of("")) c->send({{"t", "event"}, {"event", event}, {"payload", payload}});
  }
  // Shows window `label` through the viewer (see viewer.cpp).
  void open_viewer(const std::string& label);
  // Starts the browser of window `w` on its launch page, as the viewer process `label` took.
  void start_browser(const std::string& label, const std::string& launch, const WebWindow& w);
  // Writes window `label`'s launch page (going on to `address`) in the private launch folder.
  std::expected<std::filesystem::path, std::string> write_launch_page(const std::string& label,
                                                                      const std::string& address);
  // Deletes the launch pages of window `label` (its page joined, or the shell stops); an empty
  // label: every one.
  void drop_launch_pages(std::string_view label);
  // Deletes one launch page if it is still there (its life is over).
  void drop_launch_page(const std::filesystem::path& file);
  // Whether window `label` needs the viewer started to reach the screen.
  bool needs_viewer(WebWindow& w);
  // Ends the viewer process of window `label`, if the shell started one; its pages are let go.
  void close_viewer(std::string_view label);
  void close_viewers();
  // The largest shown top-level window of window `label`'s viewer process (see viewer.cpp).
  std::optional<platform::WindowId> native_window(std::string_view label);
  // A page of window `label` joined: its viewer did open.
  void page_joined(std::string_view label);
  // The tray as the desktop bus shows it, and the clicks it reports (see tray_bus.cpp).
  void show_tray_on_bus();
  void publish_tray();
  void tray_item_clicked(std::string_view id, bool toggle_check);
  void tray_icon_clicked(const TrayClick& click);
  // The viewer process ended (see viewer.cpp).
  void viewer_ended(const std::shared_ptr<ViewerProcess>& process);
};

// The listener's two steps for a request: the checks once its header is whole (nothing: go on),
// then the answer to the whole request.
std::optional<net::ServerResponse> check_header(std::weak_ptr<WebShell::Core> weak, const net::ServerRequest& r);
runtime::Task<net::ServerResponse> serve_http(std::weak_ptr<WebShell::Core> weak, net::ServerRequest r);

}  // namespace tvl::shell
