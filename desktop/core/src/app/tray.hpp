#pragma once
// The tray: its menu, the status word and tooltip, and the red recording dot on the icon.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "state/status.hpp"

namespace tvl::state {
struct App;
}

namespace tvl::app {

inline constexpr std::string_view kProduct = "Tovrel";
inline constexpr std::string_view kTrayId = "main";

// "open", "status", separator, "site", "rec" (checked while recording is paused), separator,
// "quit".
std::vector<shell::MenuItem> tray_menu(bool recording);

struct TrayWord {
  std::string word;
  bool mark = false;  // the red dot: a game is being captured
  bool operator==(const TrayWord&) const = default;
};
TrayWord status_word(const state::Status& s, bool recording);

// "Tovrel · <word>", or "Tovrel" when the word is the product name.
std::string tray_tooltip(std::string_view word);

// A copy of the icon with, when `mark` is on, a red dot in a dark ring in its bottom-right corner.
shell::Image recording_icon(const shell::Image& icon, bool mark);

// The tray's own memory: the pause item's check as the platform toggles it, and what the loop
// last published.
struct TrayState {
  runtime::Locked<bool> rec_checked;
  std::optional<TrayWord> published;
};

// The tray icon setup builds: id "main", the product name as tooltip, the menu and the handlers.
shell::TrayIcon tray_icon(shell::Shell& shell, std::shared_ptr<state::App> app, std::shared_ptr<TrayState> tray,
                          shell::Image image);

// A menu item was chosen; the pause item has already toggled its check.
void tray_menu_handler(shell::Shell& shell, state::App& app, TrayState& tray, std::string_view id);
// A left click (on release) shows the main window; every other event is ignored.
void tray_icon_handler(shell::Shell& shell, const shell::TrayClick& click);

// One pass of the status loop: publishes the word, the pause mark, the dot and the tooltip when
// the word or the mark changed.
void tray_status_pass(state::App& app, TrayState& tray, shell::Tray* target, const std::optional<shell::Image>& icon);

// Every 3 s, for as long as the program runs.
inline constexpr auto kTrayPeriod = std::chrono::seconds(3);
runtime::Task<void> tray_status_loop(std::function<shell::Tray*()> target, std::shared_ptr<state::App> app,
                                     std::shared_ptr<TrayState> tray, std::optional<shell::Image> icon);

}  // namespace tvl::app
