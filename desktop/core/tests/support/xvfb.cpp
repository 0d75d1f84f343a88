/*
 * Runs the X server and the window program as child processes and learns from their output how to
 * reach them: a display number from the one, a window id from the other. Both constructors poll
 * that output for up to 20 seconds and leave the display name empty or the id 0 when no usable
 * line comes. Both destructors send SIGTERM and then wait with a 5 second limit.
 */
#include "platform/factories.hpp"
#include "support/xvfb.hpp"

#include <signal.h>

#include <chrono>

namespace tvl::test {

namespace {
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);

// The digits of the first complete line of `text` that is `prefix` followed by digits only.
std::optional<std::string> line_after(const std::string& text, const std::string& prefix) {
  std::size_t start = 0;
  // Text after the last newline is not looked at, so a number still being written is not taken:
  // "window 12" gives nothing yet, "window 123\n" gives "123".
  for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    auto line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) != 0) continue;
    auto rest = line.substr(prefix.size());
    if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos) return rest;
  }
  return std::nullopt;
}
}  // namespace

Xvfb::Xvfb(int depth, bool composite) {
  // With "-displayfd 1" the server writes its display number to standard output as a bare line,
  // hence the empty prefix below: the line "99" gives ":99".
  server_ = std::make_unique<Child>(
      "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1920x1080x" + std::to_string(depth),
                                                "-nolisten", "tcp", composite ? "+extension" : "-extension", "Composite"});
  std::optional<std::string> number;
  eventually([&] { return (number = line_after(server_->output(), "")).has_value(); }, kStartLimit);
  if (number) display_ = ":" + *number;
}

Xvfb::~Xvfb() {
  server_->signal(SIGTERM);
  server_->wait(kStopLimit);
}

TestWindow::TestWindow(const std::string& display, const std::vector<std::string>& args) {
  child_ = std::make_unique<Child>(TVL_TEST_WINDOW_BINARY, args, std::map<std::string, std::string>{{"DISPLAY", display}});
  std::optional<std::string> id;
  eventually([&] { return (id = line_after(child_->output(), "window ")).has_value(); }, kStartLimit);
  if (id) id_ = std::stoull(*id);
}

TestWindow::~TestWindow() { close(); }

std::uint32_t TestWindow::pid() const { return static_cast<std::uint32_t>(child_->pid()); }
void TestWindow::minimise() { child_->signal(SIGUSR1); }
void TestWindow::restore() { child_->signal(SIGUSR2); }
void TestWindow::close() {
  child_->signal(SIGTERM);
  child_->wait(kStopLimit);
}

GameDisplay::GameDisplay(const std::vector<std::string>& window_args, int depth) : xvfb(depth) {
  // Without a display, window stays null, which ready() reports as false.
  if (xvfb.display().empty()) return;
  window = std::make_unique<TestWindow>(xvfb.display(), window_args);
  desktop = platform::make_desktop(xvfb.display());
}

}  // namespace tvl::test
