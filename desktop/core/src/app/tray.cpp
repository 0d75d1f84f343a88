#include "app/tray.hpp"

#include <algorithm>
#include <cmath>

#include "app/activity.hpp"

namespace tvl::app {

std::vector<TrayEntry> tray_menu(bool recording) {
  using K = TrayEntry::Kind;
  return {
      {"open", "Abrir Tovrel", K::Item, true, false},
      {"status", std::string(kProduct), K::Item, false, false},
      {"", "", K::Separator, true, false},
      {"site", "Ver no site", K::Item, true, false},
      {"rec", "Pausar gravação", K::Check, true, !recording},
      {"", "", K::Separator, true, false},
      {"quit", "Sair", K::Item, true, false},
  };
}

TrayWord status_word(const Status& s, bool recording) {
  if (std::holds_alternative<rec::Capturing>(s.rec)) return {"Gravando · Em jogo", true};
  if (in_game_phase(s.client)) return {recording ? "Em jogo" : "Em jogo · gravação pausada", false};
  return {std::string(kProduct), false};
}

std::string tray_tooltip(std::string_view word) {
  if (word == kProduct) return std::string(kProduct);
  return std::string(kProduct) + " · " + std::string(word);
}

Image recording_icon(const Image& icon, bool mark) {
  Image out = icon;
  if (!mark || icon.width == 0 || icon.height == 0) return out;
  const float w = static_cast<float>(icon.width);
  const float h = static_cast<float>(icon.height);
  const float r = std::max(0.22f * std::min(w, h), 3.0f);
  const float cx = w - r - 1.0f;
  const float cy = h - r - 1.0f;
  const std::size_t needed = std::size_t{icon.width} * icon.height * 4;
  if (out.rgba.size() < needed) return out;
  for (std::uint32_t i = 0; i < icon.height; ++i) {
    for (std::uint32_t j = 0; j < icon.width; ++j) {
      float dx = static_cast<float>(j) + 0.5f - cx;
      float dy = static_cast<float>(i) + 0.5f - cy;
      float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &out.rgba[(std::size_t{i} * icon.width + j) * 4];
      if (d <= r) {
        p[0] = 230, p[1] = 40, p[2] = 50, p[3] = 255;
      } else if (d <= r + 1.5f) {
        p[0] = 11, p[1] = 12, p[2] = 9, p[3] = 255;
      }
    }
  }
  return out;
}

}  // namespace tvl::app
