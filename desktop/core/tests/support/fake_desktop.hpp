#pragma once
// A scriptable desktop: windows with titles, rectangles and a minimised mark, and a foreground.
#include <map>
#include <mutex>
#include <string>

#include "platform/desktop.hpp"

namespace tvl::test {

class FakeDesktop final : public platform::Desktop {
 public:
  struct Window {
    std::string title;
    platform::WindowRect rect;
    bool minimised = false;
  };

  void put(platform::WindowId id, Window w) {
    std::lock_guard lock(mutex_);
    windows_[id] = std::move(w);
  }
  void remove(platform::WindowId id) {
    std::lock_guard lock(mutex_);
    windows_.erase(id);
  }
  void set_foreground(std::optional<platform::WindowId> id) {
    std::lock_guard lock(mutex_);
    foreground_ = id;
  }

  std::optional<platform::WindowId> find_window(std::string_view title) const override {
    std::lock_guard lock(mutex_);
    for (const auto& [id, w] : windows_)
      if (w.title == title) return id;
    return std::nullopt;
  }
  std::optional<platform::WindowRect> rect(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    return it->second.rect;
  }
  bool minimised(platform::WindowId id) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    return it == windows_.end() || it->second.minimised;
  }
  std::optional<platform::WindowId> foreground() const override {
    std::lock_guard lock(mutex_);
    return foreground_;
  }
  std::string display() const override { return ""; }

 private:
  mutable std::mutex mutex_;
  std::map<platform::WindowId, Window> windows_;
  std::optional<platform::WindowId> foreground_;
};

}  // namespace tvl::test
