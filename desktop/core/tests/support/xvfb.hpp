#pragma once
// A private X server for tests that need a display: Xvfb on a display number it picks itself,
// stopped when the object goes. And the stand-in game window program run on it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "support/process.hpp"

namespace tvl::test {

class Xvfb {
 public:
  // Starts the server (1920x1080 at `depth` bits, Composite on unless `composite` is false);
  // `display()` is empty when it failed.
  explicit Xvfb(int depth = 24, bool composite = true);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  // The server's process id (for benchmarks that weigh its processor time).
  pid_t pid() const { return server_->pid(); }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// The stand-in game window on `display`; `id()` is 0 when it did not show up.
class TestWindow {
 public:
  TestWindow(const std::string& display, const std::vector<std::string>& args = {});
  ~TestWindow();
  std::uint64_t id() const { return id_; }
  // The window program's process id.
  std::uint32_t pid() const;
  void minimise();
  void restore();
  void close();

 private:
  std::unique_ptr<Child> child_;
  std::uint64_t id_ = 0;
};

// A private X server with the stand-in game window on it and the desktop of that server; `ready()`
// is false when either did not come up.
struct GameDisplay {
  explicit GameDisplay(const std::vector<std::string>& window_args = {}, int depth = 24);
  bool ready() const { return window && window->id() != 0; }

  Xvfb xvfb;
  std::unique_ptr<TestWindow> window;
  std::shared_ptr<platform::Desktop> desktop;
};

}  // namespace tvl::test
