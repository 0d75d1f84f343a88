/*
 * Opens one Xlib connection per object and keeps it in a private struct whose destructor closes
 * it, so no Xlib type reaches the header. A constructor that cannot open its display leaves ready_
 * false, and the key and button calls then do nothing. Window setup and every fake event end with
 * XSync, so a test can go on as soon as the call returns.
 */
#include "support/x_input.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cctype>

namespace tvl::test {

struct FocusedWindow::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

FocusedWindow::FocusedWindow(const std::string& display, const std::string& window_class)
    : x_(std::make_unique<Connection>()) {
  x_->display = XOpenDisplay(display.c_str());
  auto* d = x_->display;
  if (!d) return;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 480, 0, 0, 0);
  std::string instance = "game";
  XClassHint hint{instance.data(), const_cast<char*>(window_class.c_str())};
  XSetClassHint(d, w, &hint);
  XMapWindow(d, w);
  XSync(d, False);
  // The window must be viewable by now: otherwise the server answers BadMatch, which ends the
  // process under Xlib's default error handler.
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  ready_ = true;
}

// Defined here because unique_ptr needs the complete Connection to delete it.
FocusedWindow::~FocusedWindow() = default;

struct FakeKeyboard::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

FakeKeyboard::FakeKeyboard(const std::string& display) : x_(std::make_unique<Connection>()) {
  x_->display = XOpenDisplay(display.c_str());
  int event = 0, error = 0, major = 0, minor = 0;
  ready_ = x_->display && XTestQueryExtension(x_->display, &event, &error, &major, &minor);
}

FakeKeyboard::~FakeKeyboard() = default;

void FakeKeyboard::key(char c, bool down) {
  if (!ready_) return;
  // 'Q' becomes the keysym name "q" and a digit stays as it is. The cast keeps tolower defined for
  // a negative char.
  const char name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(c))), '\0'};
  auto code = XKeysymToKeycode(x_->display, XStringToKeysym(name));
  XTestFakeKeyEvent(x_->display, code, down ? True : False, CurrentTime);
  XSync(x_->display, False);
}

void FakeKeyboard::button(int number, bool down) {
  if (!ready_) return;
  XTestFakeButtonEvent(x_->display, static_cast<unsigned>(number), down ? True : False, CurrentTime);
  XSync(x_->display, False);
}

}  // namespace tvl::test
