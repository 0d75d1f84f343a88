// Presented frames over X11: the window's Damage reports at the non-empty level, each answered
// by clearing the damage, so one report arrives per redraw however many requests drew it.
#include "platform/window_presents.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "runtime/thread.hpp"

namespace tvl::platform {

namespace {

// Runs one thread that turns Damage events into on_present calls. The watch owns the connection,
// the damage object and both pipe ends. The callback runs on the watch's thread, so it must not
// call stop(), which joins that thread.
class X11PresentWatch final : public PresentWatch {
 public:
  X11PresentWatch(xcb_connection_t* c, xcb_damage_damage_t damage, std::uint8_t notify_event, int wake[2],
                  OnPresent on_present)
      : c_(c), damage_(damage), notify_event_(notify_event), on_present_(std::move(on_present)) {
    // Set before the thread starts, because run() reads wake_read_ at once.
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    // The watch's thread: owns the connection's events until `stop` writes to the wake pipe.
    thread_ = runtime::start_thread("tvl-presents", [this] { run(); });
  }
  ~X11PresentWatch() override {
    // The thread has to be joined first, as it uses the connection and the pipe released below.
    stop();
    xcb_damage_destroy(c_, damage_);
    xcb_disconnect(c_);
    ::close(wake_read_);
    ::close(wake_write_);
  }

  void stop() override {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!thread_.joinable()) return;
    char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
    thread_.join();
  }

 private:
  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (;;) {
      // The queue is emptied before each poll: xcb may already have read events off the socket,
      // and poll would not wake for those.
      while (auto* e = xcb_poll_for_event(c_)) {
        // The top bit marks events sent by another client and is masked off before comparing.
        bool damaged = (e->response_type & 0x7f) == notify_event_;
        std::free(e);
        if (!damaged) continue;
        // Cleared first, so the next redraw reports again.
        xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
        on_present_();
      }
      // On a broken connection the thread ends by itself but stays joinable, so stop() still joins
      // it.
      if (xcb_connection_has_error(c_)) return;
      if (::poll(fds, 2, -1) < 0) continue;
      // Anything on the wake pipe ends the loop; the byte's value is not looked at.
      if (fds[1].revents) return;
    }
  }

  xcb_connection_t* c_;
  xcb_damage_damage_t damage_;
  std::uint8_t notify_event_;
  OnPresent on_present_;
  int wake_read_ = -1, wake_write_ = -1;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<PresentWatch>, std::string> watch_presents(const std::string& display, WindowId window,
                                                                         OnPresent on_present) {
  auto* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::unexpected("cannot open display " + display);
  }
  const auto* ext = xcb_get_extension_data(c, &xcb_damage_id);
  auto* version = ext && ext->present ? xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr)
                                      : nullptr;
  if (!version) {
    xcb_disconnect(c);
    return std::unexpected(std::string("the display has no Damage extension"));
  }
  std::free(version);
  auto damage = xcb_generate_id(c);
  auto made = xcb_damage_create_checked(c, damage, static_cast<xcb_drawable_t>(window),
                                        XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  // Waits for the server's verdict, so a window that does not exist fails here and not later in
  // the thread.
  if (auto* e = xcb_request_check(c, made)) {
    std::free(e);
    xcb_disconnect(c);
    return std::unexpected(std::string("the window cannot be watched"));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    xcb_damage_destroy(c, damage);
    xcb_disconnect(c);
    return std::unexpected(std::string("no wake pipe"));
  }
  // The server assigns each extension its event base at run time, so the number to match is
  // computed from it.
  std::uint8_t notify_event = ext->first_event + XCB_DAMAGE_NOTIFY;
  // From here the watch owns the connection, damage and pipe; the failure paths above release what
  // was made so far themselves.
  return std::make_unique<X11PresentWatch>(c, damage, notify_event, wake, std::move(on_present));
}

}  // namespace tvl::platform
