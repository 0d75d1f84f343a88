/*
 * Answers platform::Desktop from memory, so code that places and stacks windows can be tested
 * without a real desktop. A test fills the model through put, change and the setters, runs the
 * code under test, then reads the outcome through window, order and log. Both sides work on the
 * same windows and stacking order, and one mutex guards that state, so they may run on different
 * threads.
 */
#pragma once
// A scriptable desktop model: windows with titles, owner processes, rectangles, DPI, a minimised
// mark and an owner, kept in a stacking order (front first) with a topmost band above the rest;
// monitors with work areas; a pointer; and a log of every change the program asked for.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace tvl::test {

class FakeDesktop final : public platform::Desktop {
 public:
  struct Window {
    std::string title;
    platform::WindowRect rect;
    bool minimised = false;
    std::uint32_t pid = 0;
    bool visible = true;
    std::uint32_t dpi = platform::kBaseDpi;
    bool topmost = false;
    std::optional<platform::WindowId> owner{};
    bool click_through = false;
  };
  struct Monitor {
    platform::ScreenRect area;
    platform::ScreenRect work;
  };

  // Adds the window at the front of its band, or replaces it in place.
  void put(platform::WindowId id, Window w) {
    std::lock_guard lock(mutex_);
    bool known = windows_.contains(id);
    windows_[id] = std::move(w);
    // A known id keeps its place in the stack. A new one goes to the very front, and restack then
    // moves it behind the topmost windows unless it is topmost itself.
    if (!known) order_.insert(order_.begin(), id);
    restack();
  }
  void remove(platform::WindowId id) {
    std::lock_guard lock(mutex_);
    windows_.erase(id);
    std::erase(order_, id);
  }
  // Changes one window as the member or its program would (no log line).
  template <class F>
  void change(platform::WindowId id, F f) {
    std::lock_guard lock(mutex_);
    // f runs with the mutex held, so it must not call back into this object. An unknown id is
    // ignored, and restack follows because f may have switched topmost.
    if (auto it = windows_.find(id); it != windows_.end()) f(it->second);
    restack();
  }
  std::optional<Window> window(platform::WindowId id) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  void set_foreground(std::optional<platform::WindowId> id) {
    std::lock_guard lock(mutex_);
    // Stored without a check against the windows. Raising, hiding or removing a window leaves it
    // alone, so a test moves the foreground itself.
    foreground_ = id;
  }
  void set_cursor(std::optional<platform::ScreenPoint> p) {
    std::lock_guard lock(mutex_);
    cursor_ = p;
  }
  void set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  // Names of operations that fail from now on ("set_window_pos", "show_window", "work_area", ...).
  void fail(std::string op) {
    std::lock_guard lock(mutex_);
    // Only rect, work_area, set_window_pos, show_window, set_owner and set_click_through look for
    // their name here; any other text has no effect. No call takes a name out again.
    failing_.insert(std::move(op));
  }
  // The stacking order, front first.
  std::vector<platform::WindowId> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  // Every change asked for, in order: "pos <id> <after> <x>,<y> <w>x<h> <flags>", "show <id>
  // hide|noactivate", "owner <id> <owner|none>", "through <id> on|off".
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  std::optional<platform::WindowId> find_window(std::string_view title) const override {
    std::lock_guard lock(mutex_);
    for (auto id : order_)
      if (windows_.at(id).title == title) return id;
    return std::nullopt;
  }
  std::optional<platform::WindowRect> rect(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || failing_.contains("rect")) return std::nullopt;
    return it->second.rect;
  }
  bool minimised(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    // An unknown window counts as minimised, so a caller that skips minimised windows also skips
    // one that is gone.
    return it == windows_.end() || it->second.minimised;
  }
  std::optional<platform::WindowId> foreground() const override {
    std::lock_guard lock(mutex_);
    return foreground_;
  }
  std::vector<platform::TopWindow> top_level_windows() const override {
    std::lock_guard lock(mutex_);
    std::vector<platform::TopWindow> out;
    for (auto id : order_) out.push_back({id, windows_.at(id).pid, windows_.at(id).visible});
    return out;
  }
  std::uint32_t dpi(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    return it == windows_.end() ? 0 : it->second.dpi;
  }
  // The monitor the window overlaps most (the first one when it overlaps none).
  std::optional<platform::ScreenRect> work_area(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || monitors_.empty() || failing_.contains("work_area")) return std::nullopt;
    const auto& r = it->second.rect;
    const Monitor* best = &monitors_.front();
    std::int64_t best_overlap = 0;
    for (const auto& m : monitors_) {
      std::int64_t w = std::min<std::int64_t>(r.x + r.width, m.area.x + m.area.width) - std::max<std::int64_t>(r.x, m.area.x);
      std::int64_t h = std::min<std::int64_t>(r.y + r.height, m.area.y + m.area.height) - std::max<std::int64_t>(r.y, m.area.y);
      // Both sides must be positive, since two negative ones would multiply to a positive area. A
      // tie keeps the earlier monitor. With monitors spanning x 0 to 1920 and 1920 to 3840, a
      // window at x 1800 that is 400 wide covers 120 columns of the first and 280 of the second,
      // so the second wins.
      if (w > 0 && h > 0 && w * h > best_overlap) best_overlap = w * h, best = &m;
    }
    return best->work;
  }
  bool set_window_pos(platform::WindowId id, platform::InsertAfter after, platform::ScreenRect r,
                      unsigned flags) override {
    std::lock_guard lock(mutex_);
    // Logged before the window is looked up, so a request that fails still shows in the log.
    log_.push_back("pos " + std::to_string(id) + " " + after_text(after) + " " + std::to_string(r.x) + "," +
                   std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " +
                   flags_text(flags));
    auto it = windows_.find(id);
    if (it == windows_.end() || failing_.contains("set_window_pos")) return false;
    auto& w = it->second;
    if (!(flags & platform::kNoMove)) w.rect.x = r.x, w.rect.y = r.y;
    // Sizes are raised to at least 1 before the cast, where a negative one would turn into a huge
    // unsigned number.
    if (!(flags & platform::kNoSize))
      w.rect.width = static_cast<std::uint32_t>(std::max(r.width, 1)),
      w.rect.height = static_cast<std::uint32_t>(std::max(r.height, 1));
    if (!(flags & platform::kNoZOrder)) {
      using K = platform::InsertAfter::Kind;
      // Both kinds raise the window to the front; only the band differs. With order 5, 6, 7 and 5
      // topmost, NoTopmost on 7 gives 7, 5, 6, which restack turns into 5, 7, 6.
      if (after.kind == K::Topmost || after.kind == K::NoTopmost) {
        w.topmost = after.kind == K::Topmost;
        std::erase(order_, id);
        order_.insert(order_.begin(), id);
      } else if (after.kind == K::Behind && windows_.contains(after.window) && after.window != id) {
        // Order 1, 2, 3 with 1 put behind 2 becomes 2, 3 and then 2, 1, 3. The window also joins
        // the other's band, or restack could pull the two apart. The condition rules out a window
        // behind itself, which could not be found once erased.
        std::erase(order_, id);
        w.topmost = windows_.at(after.window).topmost;
        order_.insert(std::find(order_.begin(), order_.end(), after.window) + 1, id);
      }
      restack();
    }
    return true;
  }
  bool show_window(platform::WindowId id, platform::ShowCommand command) override {
    std::lock_guard lock(mutex_);
    bool hide = command == platform::ShowCommand::Hide;
    log_.push_back("show " + std::to_string(id) + (hide ? " hide" : " noactivate"));
    auto it = windows_.find(id);
    if (it == windows_.end() || failing_.contains("show_window")) return false;
    it->second.visible = !hide;
    return true;
  }
  bool topmost(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    return it != windows_.end() && it->second.topmost;
  }
  bool set_owner(platform::WindowId id, std::optional<platform::WindowId> owner) override {
    std::lock_guard lock(mutex_);
    log_.push_back("owner " + std::to_string(id) + " " + (owner ? std::to_string(*owner) : std::string("none")));
    auto it = windows_.find(id);
    if (it == windows_.end() || failing_.contains("set_owner")) return false;
    it->second.owner = owner;
    return true;
  }
  std::optional<platform::WindowId> owner(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    return it == windows_.end() ? std::nullopt : it->second.owner;
  }
  bool set_click_through(platform::WindowId id, bool on) override {
    std::lock_guard lock(mutex_);
    log_.push_back("through " + std::to_string(id) + (on ? " on" : " off"));
    auto it = windows_.find(id);
    if (it == windows_.end() || failing_.contains("set_click_through")) return false;
    it->second.click_through = on;
    return true;
  }
  std::optional<platform::ScreenPoint> cursor() const override {
    std::lock_guard lock(mutex_);
    return cursor_;
  }
  std::string display() const override { return ""; }

 private:
  static std::string after_text(platform::InsertAfter a) {
    switch (a.kind) {
      case platform::InsertAfter::Kind::Keep: return "keep";
      case platform::InsertAfter::Kind::Topmost: return "topmost";
      case platform::InsertAfter::Kind::NoTopmost: return "notopmost";
      case platform::InsertAfter::Kind::Behind: return "behind:" + std::to_string(a.window);
    }
    return "?";
  }
  static std::string flags_text(unsigned f) {
    std::string out;
    if (f & platform::kNoSize) out += "nosize|";
    if (f & platform::kNoMove) out += "nomove|";
    if (f & platform::kNoZOrder) out += "nozorder|";
    // This word ends the text whatever the flags are, so kNoSize with kNoZOrder reads
    // nosize|nozorder|noactivate.
    out += "noactivate";
    return out;
  }
  // The topmost band stays in front of the ordinary windows, each keeping its own order.
  void restack() {
    // The partition has to be stable: an ordinary one could shuffle windows within a band and lose
    // the order a test set up.
    std::stable_partition(order_.begin(), order_.end(), [&](platform::WindowId id) { return windows_.at(id).topmost; });
  }

  // Mutable so that const queries can lock it. It is not recursive, so methods that lock it must
  // not call one another.
  mutable std::mutex mutex_;
  std::map<platform::WindowId, Window> windows_;
  // Holds the same ids as windows_, once each, topmost ones first. Lookups through windows_.at
  // would throw if the two drifted apart.
  std::vector<platform::WindowId> order_;
  std::optional<platform::WindowId> foreground_;
  std::optional<platform::ScreenPoint> cursor_;
  // One monitor until a test sets others, its work area 40 pixels shorter than the screen at the
  // bottom.
  std::vector<Monitor> monitors_{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  std::set<std::string> failing_;
  std::vector<std::string> log_;
};

}  // namespace tvl::test
