#pragma once
// The member at a private X server, for tests and benchmarks of the key layer: a window of a
// given class that holds the input focus, and key and button presses made through XTEST.
#include <cstdint>
#include <memory>
#include <string>

namespace tvl::test {

// A mapped window of class `window_class` holding the input focus for as long as this lives (no
// window manager runs: the window takes the focus itself). `ready()` is false when it failed.
class FocusedWindow {
 public:
  FocusedWindow(const std::string& display, const std::string& window_class);
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;
  bool ready() const { return ready_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
  bool ready_ = false;
};

// Presses and releases as if from the keyboard and mouse; each call returns once the server has
// taken the event in. `ready()` is false without a display or the XTEST extension.
class FakeKeyboard {
 public:
  explicit FakeKeyboard(const std::string& display);
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;
  bool ready() const { return ready_; }
  // The key of a letter or digit, by its upper-case character.
  void key(char c, bool down);
  // Mouse button 1 to 3 (3 is the right button).
  void button(int number, bool down);

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
  bool ready_ = false;
};

}  // namespace tvl::test
