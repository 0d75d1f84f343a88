/*
 * Keeps a window's state in memory behind one mutex and lets the inline getters answer from it
 * instead of asking the browser. The simple setters go through change, which refuses a closed
 * window, edits under the lock and, for size or position, calls push_geometry once the lock is
 * free. The page sends back its measured size, and take_launch weighs visibility, page presence
 * and the last launch to decide whether a viewer must be opened. Geometry is held in logical units
 * and multiplied by the monitor's scale factor when a caller wants physical pixels.
 */
#pragma once
// The model of the shell's windows and tray: geometry, visibility and state as the features set
// them, kept here because a browser app window cannot be moved or sized from outside. Changes
// that a page shows are pushed to the window's pages.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/web/web_shell.hpp"

namespace tvl::shell {

// The core is held by plain reference, so it must outlive the tray.
class TrayModel final : public Tray {
 public:
  explicit TrayModel(WebShell::Core& core) : core_(core) {}
  void set_tooltip(std::string tooltip) override;
  void set_image(Image image) override;
  void set_item_label(std::string_view id, std::string label) override;
  void set_item_checked(std::string_view id, bool checked) override;

 private:
  WebShell::Core& core_;
};

// mutex_ guards the state that changes; config_, token_ and monitor_ are read without it, so they
// must stay as the constructor left them.
class WebWindow final : public Window {
 public:
  WebWindow(std::weak_ptr<WebShell::Core> core, WindowConfig config, std::string token, Monitor monitor)
      : core_(std::move(core)), config_(std::move(config)), token_(std::move(token)), monitor_(std::move(monitor)) {
    size_ = config_.size;
    if (config_.position) {
      position_ = *config_.position;
    } else {
      double s = monitor_.scale_factor;
      // The work area is in physical pixels, so it is divided by the scale before the logical
      // window size is centred in it. A 1920 pixel wide area at x 0 and scale 1.5 is 1280 wide; a
      // window of 400 then starts at 440.
      position_ = {monitor_.work_area.x / s + (monitor_.work_area.width / s - size_.width) / 2,
                   monitor_.work_area.y / s + (monitor_.work_area.height / s - size_.height) / 2};
    }
  }

  const std::string& token() const { return token_; }
  const WindowConfig& config() const { return config_; }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The page reported its real size (CSS pixels and device pixel ratio).
  void page_size(double width, double height, double ratio) {
    std::lock_guard lock(mutex_);
    // The cast cuts to whole device pixels: a width of 333 at ratio 1.25 is 416.25 and is kept as
    // 416.
    reported_ = PhysicalSize{static_cast<std::int64_t>(width * ratio), static_cast<std::int64_t>(height * ratio)};
  }
  // True once: the window needs its viewer (never opened, or its page went away while shown).
  bool take_launch(bool page_present) {
    std::lock_guard lock(mutex_);
    if (closed_ || !visible_) return false;
    if (page_present) return false;
    auto now = std::chrono::steady_clock::now();
    // Gives a started viewer ten seconds to bring up its page before another is asked for: after a
    // launch at second 0, a call without a page gets false at second 4 and true at second 12.
    // launched_ is needed because a zero launched_at_ could itself lie within ten seconds of the
    // steady clock's start.
    if (launched_ && now - launched_at_ < std::chrono::seconds(10)) return false;
    launched_ = true;
    launched_at_ = now;
    return true;
  }
  // Shown in the model and not closed.
  bool showing() const {
    std::lock_guard lock(mutex_);
    return visible_ && !closed_;
  }
  std::pair<LogicalSize, LogicalPosition> geometry() const {
    std::lock_guard lock(mutex_);
    return {size_, position_};
  }
  int drags() const {
    std::lock_guard lock(mutex_);
    return drags_;
  }

  std::string label() const override { return config_.label; }
  std::expected<std::optional<Monitor>, ShellError> current_monitor() const override {
    if (auto e = gone()) return std::unexpected(*e);
    return std::optional<Monitor>(monitor_);
  }
  // Still answers after the window has closed, unlike current_monitor.
  std::expected<std::optional<Monitor>, ShellError> primary_monitor() const override {
    return std::optional<Monitor>(monitor_);
  }
  std::expected<PhysicalSize, ShellError> inner_size() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    // The page's report counts only while no size has been set. Otherwise the model's size is
    // scaled, so 400 logical at 1.5 gives 600.
    if (reported_ && !size_set_) return *reported_;
    return PhysicalSize{static_cast<std::int64_t>(size_.width * monitor_.scale_factor),
                        static_cast<std::int64_t>(size_.height * monitor_.scale_factor)};
  }
  std::expected<PhysicalSize, ShellError> outer_size() const override { return inner_size(); }
  std::expected<PhysicalRect, ShellError> outer_position() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    double s = monitor_.scale_factor;
    return PhysicalRect{static_cast<std::int64_t>(position_.x * s), static_cast<std::int64_t>(position_.y * s),
                        static_cast<std::int64_t>(size_.width * s), static_cast<std::int64_t>(size_.height * s)};
  }
  std::expected<void, ShellError> set_size(LogicalSize size) override {
    return change([&] {
      size_ = size;
      size_set_ = true;
      // The last report measured the window before this change, so it is dropped.
      reported_.reset();
    }, true);
  }
  std::expected<void, ShellError> set_position(LogicalPosition position) override {
    return change([&] { position_ = position; }, true);
  }
  std::expected<void, ShellError> show() override;
  std::expected<void, ShellError> hide() override;
  std::expected<void, ShellError> unminimize() override { return change([&] { minimized_ = false; }); }
  std::expected<void, ShellError> minimize() override { return change([&] { minimized_ = true; }); }
  std::expected<void, ShellError> maximize() override { return change([&] { maximized_ = true; }); }
  std::expected<void, ShellError> unmaximize() override { return change([&] { maximized_ = false; }); }
  std::expected<bool, ShellError> is_maximized() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    return maximized_;
  }
  std::expected<bool, ShellError> is_visible() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    return visible_;
  }
  std::expected<void, ShellError> set_focus() override;
  // Only counts the request; a reader of drags() notices a new one by the changed number.
  std::expected<void, ShellError> start_dragging() override { return change([&] { ++drags_; }); }
  std::expected<void, ShellError> set_always_on_top(bool on) override { return change([&] { on_top_ = on; }); }
  std::expected<void, ShellError> set_ignore_cursor_events(bool on) override;
  std::expected<platform::WindowId, ShellError> native_handle() const override;
  std::expected<void, ShellError> set_owner(std::optional<platform::WindowId> owner) override;
  std::expected<void, ShellError> close() override;
  std::expected<void, ShellError> emit(std::string_view event, const json::Json& payload) override;

 private:
  // Locks mutex_ itself, and std::mutex is not recursive, so callers must ask this before they
  // take the lock.
  std::optional<ShellError> gone() const {
    std::lock_guard lock(mutex_);
    if (closed_) return ShellError{ShellError::Kind::NoWindow, config_.label};
    return std::nullopt;
  }
  // f runs with mutex_ held and must not call a method that locks it again. On a closed window f
  // is not run and nothing is pushed.
  template <class F>
  std::expected<void, ShellError> change(F f, bool geometry = false) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(ShellError{ShellError::Kind::NoWindow, config_.label});
      f();
    }
    if (geometry) push_geometry();
    return {};
  }
  void push_geometry();
  // Applies the model's state to the browser window once it has been found.
  std::expected<void, ShellError> to_native(bool (*apply)(platform::Desktop&, platform::WindowId, const WebWindow&),
                                            const char* failure);
  void send_to_pages(const json::Json& j);

  // Weak, so a window does not keep the core alive; it has to be locked and checked before use.
  std::weak_ptr<WebShell::Core> core_;
  WindowConfig config_;
  std::string token_;
  Monitor monitor_;
  mutable std::mutex mutex_;
  LogicalSize size_;
  LogicalPosition position_;
  std::optional<PhysicalSize> reported_;
  bool size_set_ = false;
  bool visible_ = false, minimized_ = false, maximized_ = false, closed_ = false, on_top_ = false,
       click_through_ = false;
  std::optional<platform::WindowId> owner_;
  // The browser window the click-through and owner were last given to.
  mutable std::optional<platform::WindowId> applied_to_;
  bool launched_ = false;
  std::chrono::steady_clock::time_point launched_at_{};
  int drags_ = 0;
};

}  // namespace tvl::shell
