#pragma once
// The tray: its menu, the status word and tooltip, and the red recording dot on the icon.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/status.hpp"

namespace tvl::app {

inline constexpr std::string_view kProduct = "Tovrel";
inline constexpr std::string_view kTrayId = "main";

// One entry of the tray menu; a separator has an empty id.
struct TrayEntry {
  enum class Kind { Item, Check, Separator };
  std::string id;
  std::string label;
  Kind kind = Kind::Item;
  bool enabled = true;
  bool checked = false;
  bool operator==(const TrayEntry&) const = default;
};

// "open", "status", separator, "site", "rec" (checked while recording is paused), separator,
// "quit".
std::vector<TrayEntry> tray_menu(bool recording);

struct TrayWord {
  std::string word;
  bool mark = false;  // the red dot: a game is being captured
  bool operator==(const TrayWord&) const = default;
};
TrayWord status_word(const Status& s, bool recording);

// "Tovrel · <word>", or "Tovrel" when the word is the product name.
std::string tray_tooltip(std::string_view word);

// RGBA pixels, 4 bytes a pixel, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

// A copy of the icon with, when `mark` is on, a red dot in a dark ring in its bottom-right corner.
Image recording_icon(const Image& icon, bool mark);

}  // namespace tvl::app
