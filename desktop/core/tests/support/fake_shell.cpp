/*
 * Stands in for the desktop shell by keeping windows, events, links and the tray icon in memory,
 * where a test can read back what was asked for. FakeShell holds its windows by label in open; a
 * closed one stays there, but window and windows pass over it. Events are logged in emitted first
 * and then handed to the windows, which keep their own list. Flags on the fakes turn calls into
 * ShellErrors.
 */
#include "support/fake_shell.hpp"

namespace tvl::test {

using shell::ShellError;

std::expected<std::optional<shell::Monitor>, ShellError> FakeWindow::current_monitor() const {
  // A failed query is an error, whereas a query that works but finds no monitor returns an empty
  // optional; callers can meet both.
  if (monitor_query_fails) return std::unexpected(ShellError{ShellError::Kind::Failed, "current_monitor"});
  return monitor;
}

std::expected<std::optional<shell::Monitor>, ShellError> FakeWindow::primary_monitor() const {
  if (primary_query_fails) return std::unexpected(ShellError{ShellError::Kind::Failed, "primary_monitor"});
  return primary;
}

std::expected<shell::PhysicalSize, ShellError> FakeWindow::inner_size() const {
  if (!inner) return std::unexpected(ShellError{ShellError::Kind::Failed, "inner_size"});
  return *inner;
}

std::expected<shell::PhysicalRect, ShellError> FakeWindow::outer_position() const {
  double scale = monitor ? monitor->scale_factor : 1.0;
  auto p = position.value_or(shell::LogicalPosition{});
  auto s = inner.value_or(shell::PhysicalSize{});
  return shell::PhysicalRect{static_cast<std::int64_t>(p.x * scale), static_cast<std::int64_t>(p.y * scale), s.width,
                             s.height};
}

std::expected<void, ShellError> FakeWindow::set_size(shell::LogicalSize s) {
  return act("set_size", [&] {
    // Both forms are updated so that inner_size agrees with the last request: 700 x 980 at a scale
    // of 1.25 becomes 875 x 1225 physical.
    size = s;
    double scale = monitor ? monitor->scale_factor : 1.0;
    inner = shell::PhysicalSize{static_cast<std::int64_t>(s.width * scale), static_cast<std::int64_t>(s.height * scale)};
  });
}

std::expected<void, ShellError> FakeWindow::set_position(shell::LogicalPosition p) {
  return act("set_position", [&] { position = p; });
}

std::expected<bool, ShellError> FakeWindow::is_maximized() const {
  if (failing.contains("is_maximized")) return std::unexpected(ShellError{ShellError::Kind::Failed, "is_maximized"});
  return maximized;
}

std::expected<void, ShellError> FakeWindow::emit(std::string_view event, const json::Json& payload) {
  // An event sent to a closed window is not added to events, so the list holds only what was
  // delivered.
  if (closed) return std::unexpected(ShellError{ShellError::Kind::NoWindow, label_});
  events.emplace_back(std::string(event), payload);
  return {};
}

std::expected<void, ShellError> FakeChannel::send(const json::Json& m) {
  if (gone) return std::unexpected(ShellError{ShellError::Kind::PageGone, {}});
  messages.push_back(m);
  return {};
}

FakeShell::FakeShell(runtime::Executor ex, shell::AppConfig config) : ex_(std::move(ex)), config_(std::move(config)) {}

shell::AppConfig FakeShell::default_config() {
  shell::AppConfig c;
  c.product_name = "Tovrel";
  c.version = "0.1.45";
  c.identifier = "ai.quellfor.desktop";
  shell::WindowConfig main;
  main.label = "main";
  main.title = "Tovrel";
  main.size = {700, 980};
  main.min_size = shell::LogicalSize{400, 600};
  main.centered = true;
  main.decorations = false;
  c.windows.push_back(main);
  c.link_schemes = {"mailto", "tel", "http", "https"};
  return c;
}

// Puts the window straight into open, replacing one with the same label; built and on_build are
// left alone, unlike in build_window.
std::shared_ptr<FakeWindow> FakeShell::add_window(const std::string& label, shell::PhysicalSize inner) {
  auto w = std::make_shared<FakeWindow>(label);
  w->monitor = monitor;
  w->primary = monitor;
  w->inner = inner;
  open[label] = w;
  return w;
}

// Returns closed windows too, so a test can inspect one after the code under test has closed it.
std::shared_ptr<FakeWindow> FakeShell::fake(std::string_view label) const {
  auto it = open.find(label);
  return it == open.end() ? nullptr : it->second;
}

shell::Invoke FakeShell::call(std::string command, json::Json args, std::string window) {
  shell::Invoke call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.window = std::move(window);
  // Every call gets a reply of its own, so answers to separate calls do not mix.
  call.reply = std::make_shared<FakeReply>();
  return call;
}

std::shared_ptr<shell::Window> FakeShell::window(std::string_view label) {
  auto w = fake(label);
  if (w && w->closed) return nullptr;
  return w;
}

std::vector<std::shared_ptr<shell::Window>> FakeShell::windows() {
  std::vector<std::shared_ptr<shell::Window>> out;
  for (auto& [label, w] : open)
    if (!w->closed) out.push_back(w);
  return out;
}

std::expected<std::shared_ptr<shell::Window>, ShellError> FakeShell::build_window(const shell::WindowConfig& c) {
  if (build_fails) return std::unexpected(ShellError{ShellError::Kind::Failed, *build_fails});
  // Looks through window(), so the label of a closed window can be used again. Neither kind of
  // failure counts in built.
  if (window(c.label)) return std::unexpected(ShellError{ShellError::Kind::Failed, "label taken: " + c.label});
  ++built;
  double scale = monitor ? monitor->scale_factor : 1.0;
  // The configured size is logical and the window takes a physical one, hence the scaling.
  auto w = add_window(c.label, {static_cast<std::int64_t>(c.size.width * scale),
                                static_cast<std::int64_t>(c.size.height * scale)});
  w->visible = c.visible;
  w->built_from = c;
  // Runs last, when the window is in open and carries its configuration, so the hook may look it
  // up by label.
  if (on_build) on_build(*w);
  return w;
}

std::expected<void, ShellError> FakeShell::emit(std::string_view event, const json::Json& payload) {
  // Held across logging and delivery, so concurrent emits reach emitted and the windows in the
  // same order.
  std::lock_guard lock(emit_mutex_);
  emitted.push_back({"*", std::string(event), payload});
  for (auto& w : windows()) (void)w->emit(event, payload);
  return {};
}

std::expected<void, ShellError> FakeShell::emit_to(std::string_view label, std::string_view event,
                                                   const json::Json& payload) {
  std::lock_guard lock(emit_mutex_);
  // Logged before the lookup, so an event for a missing or closed window still shows in emitted
  // although the call returns NoWindow.
  emitted.push_back({std::string(label), std::string(event), payload});
  auto w = window(label);
  if (!w) return std::unexpected(ShellError{ShellError::Kind::NoWindow, std::string(label)});
  return w->emit(event, payload);
}

std::expected<void, ShellError> FakeShell::set_tray(shell::TrayIcon icon) {
  tray_icon = std::move(icon);
  return {};
}

std::expected<void, ShellError> FakeShell::open_link(std::string_view url) {
  links.emplace_back(url);
  return {};
}

std::expected<void, ShellError> FakeShell::open_file(const std::filesystem::path& file) {
  // The outcome is decided by files; its error text is passed on inside the ShellError.
  if (auto r = files.open_file(file); !r) return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  return {};
}

std::expected<void, ShellError> FakeShell::reveal_file(const std::filesystem::path& file) {
  if (auto r = files.reveal(file); !r) return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  return {};
}

}  // namespace tvl::test
