#include "api/origins.hpp"

#include <cstdint>

#include "net/trust.hpp"
#include "text/utf8.hpp"

namespace tvl::api {
namespace {

// Decodes the next code point of valid UTF-8 text.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool only_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_unicode_space(next_code_point(s, i))) return false;
  return true;
}

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> site_origins_from(const std::optional<std::string>& env_value, std::string_view built_in) {
  if (env_value && text::is_valid_utf8(*env_value) && !only_white_space(*env_value))
    return {without_trailing_slashes(*env_value)};
  std::vector<std::string> out;
  while (true) {
    auto comma = built_in.find(',');
    auto part = without_trailing_slashes(text::trim(built_in.substr(0, comma)));
    if (part.starts_with("http")) out.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    built_in.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> site_origins(const platform::System& system) {
  return site_origins_from(system.env("TVL_SITE_URL"), kBuiltInOrigins);
}

net::Trust site_trust(const platform::System& system) { return net::site_trust(system.env("TVL_SITE_CA_FILE")); }

std::string pick_site_origin(const std::vector<std::string>& candidates, const std::vector<bool>& healthy) {
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (i < healthy.size() && healthy[i]) return candidates[i];
  return candidates.empty() ? std::string() : candidates.back();
}

}  // namespace tvl::api
