#pragma once
// Test double of the desktop shell: windows with a scripted monitor and geometry, every
// operation recorded, events, tray, links, notifications and the exit kept for the test to read.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "support/fake_system.hpp"
#include "support/recording_link_opener.hpp"

namespace tvl::test {

class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // Scripted answers.
  std::optional<shell::Monitor> monitor;
  std::optional<shell::Monitor> primary;
  bool monitor_query_fails = false;
  bool primary_query_fails = false;
  std::optional<shell::PhysicalSize> inner;  // empty: the size query fails
  std::set<std::string> failing;              // names of operations that fail ("show", "set_size", ...)

  // What the core did, in order, and the resulting state.
  std::vector<std::string> ops;
  std::optional<shell::LogicalSize> size;
  std::optional<shell::LogicalPosition> position;
  bool visible = false, minimized = false, maximized = false, focused = false, closed = false;
  bool always_on_top = false, ignore_cursor = false;
  std::vector<std::pair<std::string, json::Json>> events;
  // The window's handle on the desktop (none: asking for it fails), its owner as last set, and
  // the description it was built from.
  std::optional<platform::WindowId> native;
  std::optional<platform::WindowId> owner;
  std::optional<shell::WindowConfig> built_from;

  std::string label() const override { return label_; }
  std::expected<std::optional<shell::Monitor>, shell::ShellError> current_monitor() const override;
  std::expected<std::optional<shell::Monitor>, shell::ShellError> primary_monitor() const override;
  std::expected<shell::PhysicalSize, shell::ShellError> inner_size() const override;
  std::expected<shell::PhysicalSize, shell::ShellError> outer_size() const override { return inner_size(); }
  std::expected<shell::PhysicalRect, shell::ShellError> outer_position() const override;
  std::expected<void, shell::ShellError> set_size(shell::LogicalSize s) override;
  std::expected<void, shell::ShellError> set_position(shell::LogicalPosition p) override;
  std::expected<void, shell::ShellError> show() override { return act("show", [&] { visible = true; }); }
  std::expected<void, shell::ShellError> hide() override { return act("hide", [&] { visible = false; }); }
  std::expected<void, shell::ShellError> unminimize() override { return act("unminimize", [&] { minimized = false; }); }
  std::expected<void, shell::ShellError> minimize() override { return act("minimize", [&] { minimized = true; }); }
  std::expected<void, shell::ShellError> maximize() override { return act("maximize", [&] { maximized = true; }); }
  std::expected<void, shell::ShellError> unmaximize() override { return act("unmaximize", [&] { maximized = false; }); }
  std::expected<bool, shell::ShellError> is_maximized() const override;
  std::expected<bool, shell::ShellError> is_visible() const override { return visible; }
  std::expected<void, shell::ShellError> set_focus() override { return act("set_focus", [&] { focused = true; }); }
  std::expected<void, shell::ShellError> start_dragging() override { return act("start_dragging", [] {}); }
  std::expected<void, shell::ShellError> set_always_on_top(bool on) override {
    return act("set_always_on_top", [&] { always_on_top = on; });
  }
  std::expected<void, shell::ShellError> set_ignore_cursor_events(bool on) override {
    return act("set_ignore_cursor_events", [&] { ignore_cursor = on; });
  }
  std::expected<void, shell::ShellError> close() override { return act("close", [&] { closed = true; }); }
  std::expected<platform::WindowId, shell::ShellError> native_handle() const override {
    if (!native) return std::unexpected(shell::ShellError{shell::ShellError::Kind::Failed, "no native window"});
    return *native;
  }
  std::expected<void, shell::ShellError> set_owner(std::optional<platform::WindowId> o) override {
    return act("set_owner", [&] { owner = o; });
  }
  std::expected<void, shell::ShellError> emit(std::string_view event, const json::Json& payload) override;

 private:
  template <class F>
  std::expected<void, shell::ShellError> act(const std::string& name, F f) {
    ops.push_back(name);
    if (failing.contains(name)) return std::unexpected(shell::ShellError{shell::ShellError::Kind::Failed, name});
    f();
    return {};
  }
  std::string label_;
};

// A streaming channel whose messages the test reads; `gone` makes sends fail.
class FakeChannel final : public shell::Channel {
 public:
  std::vector<json::Json> messages;
  bool gone = false;
  std::expected<void, shell::ShellError> send(const json::Json& m) override;
};

// Keeps the answer of one call.
class FakeReply final : public shell::Reply {
 public:
  std::optional<json::Json> value;
  std::string text;  // the value as the page receives it, members in their given order
  std::optional<std::string> error;
  int answers = 0;
  void resolve(const json::OrderedJson& v) override {
    value = json::Json(v);
    text = json::write_compact(v);
    ++answers;
  }
  void resolve_text(const shell::JsonText& v) override {
    auto read = json::parse(v.text);
    value = read ? std::optional<json::Json>(std::move(*read)) : std::nullopt;
    text = v.text;
    ++answers;
  }
  void reject(std::string e) override {
    error = std::move(e);
    ++answers;
  }
};

class FakeShell final : public shell::Shell {
 public:
  struct Emitted {
    std::string target;  // "*" for every window
    std::string event;
    json::Json payload;
  };

  explicit FakeShell(runtime::Executor ex, shell::AppConfig config = default_config());
  static shell::AppConfig default_config();

  // Monitor given to windows the shell builds; empty: they have none.
  std::optional<shell::Monitor> monitor = shell::Monitor{"fake", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  std::optional<std::string> build_fails;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> open;
  int built = 0;
  // Called with each window the shell builds (a test gives it a handle on its desktop model).
  std::function<void(FakeWindow&)> on_build;
  std::vector<Emitted> emitted;
  std::optional<shell::TrayIcon> tray_icon;
  std::vector<std::string> links;
  RecordingLinkOpener files;  // the files opened and shown
  std::vector<shell::Notification> notifications;  // the ones shown
  std::optional<std::string> notify_fails;          // set: notifications are not shown, for this reason
  std::optional<int> exit_code;
  FakeAutostart login_entry;

  // Adds an open window with the monitor above and this physical inner size.
  std::shared_ptr<FakeWindow> add_window(const std::string& label, shell::PhysicalSize inner);
  std::shared_ptr<FakeWindow> fake(std::string_view label) const;
  // A call as a page of `window` would make it; the reply is returned for reading.
  static shell::Invoke call(std::string command, json::Json args, std::string window = "main");

  const shell::AppConfig& config() const override { return config_; }
  std::shared_ptr<shell::Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<shell::Window>> windows() override;
  std::expected<std::shared_ptr<shell::Window>, shell::ShellError> build_window(const shell::WindowConfig& c) override;
  std::expected<std::optional<shell::Monitor>, shell::ShellError> primary_monitor() override { return monitor; }
  std::expected<void, shell::ShellError> emit(std::string_view event, const json::Json& payload) override;
  std::expected<void, shell::ShellError> emit_to(std::string_view label, std::string_view event,
                                                 const json::Json& payload) override;
  std::expected<void, shell::ShellError> set_tray(shell::TrayIcon icon) override;
  shell::Tray* tray() override { return nullptr; }
  platform::Autostart& autostart() override { return login_entry; }
  std::expected<void, shell::ShellError> open_link(std::string_view url) override;
  std::expected<void, shell::ShellError> open_file(const std::filesystem::path& file) override;
  std::expected<void, shell::ShellError> reveal_file(const std::filesystem::path& file) override;
  std::expected<void, shell::ShellError> notify(const shell::Notification& n) override {
    if (notify_fails) return std::unexpected(shell::ShellError{shell::ShellError::Kind::Failed, *notify_fails});
    notifications.push_back(n);
    return {};
  }
  runtime::Executor executor() override { return ex_; }
  void exit(int code) override { exit_code = code; }

 private:
  runtime::Executor ex_;
  shell::AppConfig config_;
  std::mutex emit_mutex_;  // blocking jobs announce changes from the pool's threads
};

}  // namespace tvl::test
