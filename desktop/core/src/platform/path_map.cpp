/*
 * Translates drive-letter path texts into files under a root folder and does separator-aware text
 * work on paths. A PathMap holds only that root; native asks is_drive_path whether to rewrite a
 * text or pass it through, and join_path asks the same to choose a separator. Nothing here touches
 * the disk.
 */
#include "platform/path_map.hpp"

#include <cstdlib>

namespace tvl::platform {

PathMap PathMap::from_environment() {
  // A relative or empty WINEPREFIX falls through to HOME.
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix == '/')
    return PathMap(std::filesystem::path(prefix) / "dosdevices");
  const char* home = std::getenv("HOME");
  return PathMap(std::filesystem::path(home && *home ? home : "/") / ".wine" / "dosdevices");
}

bool is_drive_path(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return false;
  char d = text[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return false;
  return text.size() == 2 || text[2] == '\\' || text[2] == '/';
}

std::filesystem::path PathMap::native(std::string_view text) const {
  if (!is_drive_path(text)) return std::filesystem::path(std::string(text));
  // Built as one text: the folder search maps a few dozen paths every round.
  std::string out = root_.native();
  if (!out.empty() && out.back() != '/') out += '/';
  // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63). is_drive_path has
  // already ruled out other characters.
  out += static_cast<char>(text[0] | 0x20);
  out += ':';
  std::string_view rest = text.substr(2);
  // Empty parts are skipped, so "C:\a//b\" gives <root>/c:/a/b. A ".." part is copied as it is.
  while (!rest.empty()) {
    auto cut = rest.find_first_of("\\/");
    auto part = rest.substr(0, cut);
    if (!part.empty()) {
      out += '/';
      out += part;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::filesystem::path(std::move(out));
}

std::string join_path(std::string_view folder, std::string_view name) {
  const char sep = is_drive_path(folder) || folder.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += sep;
  out += name;
  return out;
}

std::string parent_path(std::string_view path) {
  auto cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return {};
  return std::string(path.substr(0, cut));
}

}  // namespace tvl::platform
