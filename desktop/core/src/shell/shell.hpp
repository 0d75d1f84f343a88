#pragma once
// The desktop shell the features run in: windows by label, their monitors and geometry, the
// command bridge and events to the pages, registered states, the tray icon, start at login,
// links and notifications. On Linux the web shell (shell/web/) implements it; tests use
// test::FakeShell. (A Windows build would host the pages in WebView2 windows and use the
// notification area, the Run key and toast notifications.)
#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "json/json.hpp"
#include "platform/desktop.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::platform {
class Autostart;
}

namespace tvl::shell {

// What a shell operation can fail with; each kind has one text (`error_text`).
struct ShellError {
  enum class Kind {
    NoWindow,     // the window is gone (closed, destroyed)
    PageGone,     // the page behind a channel or window left
    NotAllowed,   // refused: a link scheme outside the opener's scope, a state not registered
    Failed,       // the platform refused; `detail` says why
  };
  Kind kind = Kind::Failed;
  std::string detail;
};
std::string error_text(const ShellError& e);

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
// A rectangle in physical pixels of the desktop.
struct PhysicalRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect area;       // the whole screen
  PhysicalRect work_area;  // without task bars and panels
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// A window as the configuration or a feature describes it before it is built.
struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // path of the embedded page
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalPosition> position;  // none: placed by the shell (`centered` or anywhere)
  bool centered = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool visible = true;  // shown as soon as it is built
  bool resizable = true;
  bool shadow = true;     // a frameless window's drop shadow
  bool focusable = true;  // false: the window never takes the focus
};

// The record the application gives the shell when it is built.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // configured windows (built on demand, not at start)
  std::string content_security_policy;
  std::vector<std::string> link_schemes;  // schemes the link opener accepts
};

// A window of the program. Every operation is safe from any thread and never waits on the
// caller's own loop.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // The monitor the window is on; empty when there is none.
  virtual std::expected<std::optional<Monitor>, ShellError> current_monitor() const = 0;
  virtual std::expected<std::optional<Monitor>, ShellError> primary_monitor() const = 0;
  // The size of the page area, physical pixels.
  virtual std::expected<PhysicalSize, ShellError> inner_size() const = 0;
  // The whole window (frame included), physical pixels.
  virtual std::expected<PhysicalSize, ShellError> outer_size() const = 0;
  virtual std::expected<PhysicalRect, ShellError> outer_position() const = 0;
  virtual std::expected<void, ShellError> set_size(LogicalSize size) = 0;
  virtual std::expected<void, ShellError> set_position(LogicalPosition position) = 0;
  virtual std::expected<void, ShellError> show() = 0;
  virtual std::expected<void, ShellError> hide() = 0;
  virtual std::expected<void, ShellError> unminimize() = 0;
  virtual std::expected<void, ShellError> minimize() = 0;
  virtual std::expected<void, ShellError> maximize() = 0;
  virtual std::expected<void, ShellError> unmaximize() = 0;
  virtual std::expected<bool, ShellError> is_maximized() const = 0;
  virtual std::expected<bool, ShellError> is_visible() const = 0;
  virtual std::expected<void, ShellError> set_focus() = 0;
  // Lets the member move the window with the pointer held down (frameless title bars).
  virtual std::expected<void, ShellError> start_dragging() = 0;
  virtual std::expected<void, ShellError> set_always_on_top(bool on) = 0;
  // Click-through: every pointer event goes to what lies beneath the window (`on`), or not.
  virtual std::expected<void, ShellError> set_ignore_cursor_events(bool on) = 0;
  // The window's own handle on the desktop, for placing it among other programs' windows; fails
  // while the window has none on the screen yet.
  virtual std::expected<platform::WindowId, ShellError> native_handle() const {
    return std::unexpected(ShellError{ShellError::Kind::Failed, "no native window"});
  }
  // Makes a window of another program this window's owner (none: no owner).
  virtual std::expected<void, ShellError> set_owner(std::optional<platform::WindowId>) {
    return std::unexpected(ShellError{ShellError::Kind::Failed, "no native window"});
  }
  // Closes the window and its page; the label is free again.
  virtual std::expected<void, ShellError> close() = 0;
  // Sends an event to this window's page.
  virtual std::expected<void, ShellError> emit(std::string_view event, const json::Json& payload) = 0;
};

// A streaming channel created by a page and handed to a command: the core sends messages on it
// while the command runs. Sending fails once the page is gone.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::expected<void, ShellError> send(const json::Json& message) = 0;
};

// A value already written as compact JSON text, handed to the page as it is: a large answer is
// not built and copied as a tree again.
struct JsonText {
  std::string text;
};

// Answers one command call, once.
class Reply {
 public:
  virtual ~Reply() = default;
  // The value goes to the page with its members in their given order.
  virtual void resolve(const json::OrderedJson& value) = 0;
  // The same for a value already written; by default it is read back and resolved.
  virtual void resolve_text(const JsonText& value);
  virtual void reject(std::string error) = 0;
};

// One call from a page: the name, one JSON object of arguments, the calling window and the means
// to answer. Channels the page passed in the arguments are found by their key.
struct Invoke {
  std::string command;
  json::Json args = json::Json::object();
  std::string window;  // label of the calling window
  std::map<std::string, std::shared_ptr<Channel>, std::less<>> channels;
  std::shared_ptr<Reply> reply;
};

// Answers whether the call is handled; a call that is not handled is answered by the shell with
// "Command <name> not found".
using CommandHandler = std::function<bool(Invoke)>;

// What a command body answers: one JSON value (members in the JSON type's order, or in their own
// order) or one error text.
using Answer = std::expected<json::Json, std::string>;
using OrderedAnswer = std::expected<json::OrderedJson, std::string>;
using TextAnswer = std::expected<JsonText, std::string>;

std::string command_not_found(std::string_view name);
// The error of a missing or ill-typed argument: names the key, the command and the reason.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Tray icon: pixels are RGBA, 4 bytes a pixel, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

struct MenuItem {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;  // check items
};

struct TrayClick {
  enum class Button { Left, Right, Middle };
  Button button = Button::Left;
  bool down = false;  // false: the button came up (a click)
};

struct TrayIcon {
  std::string id;
  std::string tooltip;
  Image image;
  std::vector<MenuItem> menu;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayClick&)> on_click;
};

// The tray as it stands, for the status loop and tests.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_tooltip(std::string tooltip) = 0;
  virtual void set_image(Image image) = 0;
  virtual void set_item_label(std::string_view id, std::string label) = 0;
  virtual void set_item_checked(std::string_view id, bool checked) = 0;
};

struct Notification {
  std::string title;
  std::string body;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual const AppConfig& config() const = 0;
  // The window with this label, or null when none is open.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Builds a window (from a configured entry or a feature's own description). A label that is
  // taken fails.
  virtual std::expected<std::shared_ptr<Window>, ShellError> build_window(const WindowConfig& config) = 0;
  virtual std::expected<std::optional<Monitor>, ShellError> primary_monitor() = 0;

  // Events to every window's page, or to one window's page.
  virtual std::expected<void, ShellError> emit(std::string_view event, const json::Json& payload) = 0;
  virtual std::expected<void, ShellError> emit_to(std::string_view label, std::string_view event,
                                                  const json::Json& payload) = 0;

  // The tray icon; building it again replaces it.
  virtual std::expected<void, ShellError> set_tray(TrayIcon icon) = 0;
  virtual Tray* tray() = 0;

  virtual platform::Autostart& autostart() = 0;
  // Opens an address of an allowed scheme in the member's browser or mail program. The address
  // may carry a secret (a sign-in's state): it reaches no command line other users can read.
  virtual std::expected<void, ShellError> open_link(std::string_view url) = 0;
  // Opens the address like `open_link` and waits at most `limit` for the desktop's own answer, so
  // that a browser that could not be started is a failure (platform::LinkOpener::open_and_check).
  // By default `open_link`'s answer.
  virtual runtime::Task<std::expected<void, ShellError>> open_link_checked(std::string url, runtime::Duration limit);
  // Opens a file with its default program, or shows it in the file manager (absolute paths).
  virtual std::expected<void, ShellError> open_file(const std::filesystem::path& file) = 0;
  virtual std::expected<void, ShellError> reveal_file(const std::filesystem::path& file) = 0;
  // Shows a desktop notification; the error says why it was not shown.
  virtual std::expected<void, ShellError> notify(const Notification& n) = 0;

  // The runtime the commands and background tasks run on.
  virtual runtime::Executor executor() = 0;
  // Ends the program with `code` (the event loop returns it).
  virtual void exit(int code) = 0;

  // The configured window entry with this label.
  const WindowConfig* config_window(std::string_view label) const {
    for (const auto& w : config().windows)
      if (w.label == label) return &w;
    return nullptr;
  }

  // Registered states, one per type, shared with the commands and background tasks.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::any> states_;
};

// The events the pages listen for.
inline constexpr const char* kEventChanged = "tvl://changed";
inline constexpr const char* kEventChampSelect = "tvl://champ-select";
inline constexpr const char* kEventGrades = "tvl://grades";
inline constexpr const char* kEventUpdate = "tvl://update";

// Sends "tvl://changed" with no payload to every window; a failure is ignored.
void emit_changed(Shell& shell);

}  // namespace tvl::shell
