#pragma once
// The Linux shell: the pages are served by an HTTP + WebSocket server on 127.0.0.1 (random
// port) and shown in browser app windows. Each window has its own random token; a page joins by
// presenting it, and every request is checked for the shell's own Host and Origin, so other local
// processes, web pages and DNS rebinding are refused. The core keeps each window's geometry in a
// model and applies it where the browser allows.
//
// Without a viewer (TVL_VIEWER=none) the model has one monitor: 1920x1080 at scale 1 with a work
// area of 1920x1040 at the origin, unless TVL_MONITOR gives "<w>x<h>[@<scale>]" (the work area is
// then the screen less 40 pixels at the bottom).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/autostart.hpp"
#include "platform/desktop.hpp"
#include "platform/link_opener.hpp"
#include "runtime/clock.hpp"
#include "shell/shell.hpp"

namespace tvl::shell {

// How windows reach the screen.
struct Viewer {
  enum class Kind {
    None,     // addresses printed on standard output and logged
    Chromium, // `<program> --app=<address>` with a profile folder of its own
    Opener,   // the default browser through the link opener
  };
  Kind kind = Kind::None;
  std::string program;                // Chromium
  std::filesystem::path profile_dir;  // Chromium: --user-data-dir, a folder per window in it
  // The member's private folder (0700) where each window's launch page is written, and one for
  // each web address the link opener is given: the page's address, with the window's token or
  // a sign-in's state, is on no command line.
  std::filesystem::path launch_dir;
  bool no_sandbox = false;            // Chromium as root: it has no sandbox to give there
};

// TVL_VIEWER "none": no viewer; unset or empty: Chromium when it is installed, else the default
// browser.
Viewer choose_viewer(const std::optional<std::string>& setting, const std::filesystem::path& profile_dir);

// The monitor of the model: TVL_MONITOR "<w>x<h>[@<scale>]", else 1920x1080 at scale 1.
Monitor model_monitor(const std::optional<std::string>& setting);

struct WebShellOptions {
  AppConfig config;
  runtime::Executor executor;
  Viewer viewer;
  Monitor monitor = model_monitor(std::nullopt);
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::LinkOpener> links;
  // The clock of the server's deadlines and of the launch pages' life; required.
  runtime::Clock* clock = nullptr;
  // The desktop bus for the tray icon and notifications: a D-Bus address, "" for the session
  // bus; none: the tray stays a model and notifications are logged.
  std::optional<std::string> desktop_bus;
  // The desktop the viewers' windows appear on, for their native handles, click-through and
  // owner; none: windows have no native handle.
  std::shared_ptr<platform::Desktop> desktop;
};

class WebShell final : public Shell {
 public:
  // Starts the server; the error is why it could not listen.
  static std::expected<std::unique_ptr<WebShell>, std::string> start(WebShellOptions options);
  ~WebShell() override;

  // Calls that no command takes are answered "Command <name> not found".
  void set_command_handler(CommandHandler handler);
  // Called with a window's label when its browser window was closed from outside (the window
  // manager's close), not by the shell.
  void set_viewer_closed_handler(std::function<void(std::string_view label)> handler);
  std::uint16_t port() const;
  // The address a page of window `label` joins with (token in the fragment); empty when no such
  // window is open.
  std::string window_address(std::string_view label) const;
  // Waits until `exit` is called or the process is asked to stop (SIGINT, SIGTERM, which the
  // caller has blocked in every thread); answers the exit code. The viewers it started close.
  int run();
  void stop();

  const AppConfig& config() const override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::expected<std::shared_ptr<Window>, ShellError> build_window(const WindowConfig& config) override;
  std::expected<std::optional<Monitor>, ShellError> primary_monitor() override;
  std::expected<void, ShellError> emit(std::string_view event, const json::Json& payload) override;
  std::expected<void, ShellError> emit_to(std::string_view label, std::string_view event,
                                          const json::Json& payload) override;
  std::expected<void, ShellError> set_tray(TrayIcon icon) override;
  Tray* tray() override;
  platform::Autostart& autostart() override;
  std::expected<void, ShellError> open_link(std::string_view url) override;
  runtime::Task<std::expected<void, ShellError>> open_link_checked(std::string url, runtime::Duration limit) override;
  std::expected<void, ShellError> open_file(const std::filesystem::path& file) override;
  std::expected<void, ShellError> reveal_file(const std::filesystem::path& file) override;
  std::expected<void, ShellError> notify(const Notification& n) override;
  runtime::Executor executor() override;
  void exit(int code) override;

  // The tray model, for tests: the icon as last set, and a click on an item or the icon.
  std::optional<TrayIcon> tray_model() const;
  void click_tray_item(std::string_view id);
  void click_tray_icon(TrayClick click);

  struct Core;

 private:
  explicit WebShell(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// Content types of the served files, by extension.
std::string_view content_type(std::string_view path);

}  // namespace tvl::shell
