/*
 * Works out the candidate origins from the environment or a comma-separated list, and picks one of
 * them by the results of a health probe. The order of the list is the order of preference.
 */
#include "api/origins.hpp"

#include <cstdint>

#include "net/trust.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace tvl::api {
namespace {

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> site_origins_from(const std::optional<std::string>& env_value, std::string_view built_in) {
  // A value that is unset, blank or not valid UTF-8 counts as no override, and the built-in list
  // is used.
  if (env_value && text::is_valid_utf8(*env_value) && !text::trim_unicode(*env_value).empty())
    return {without_trailing_slashes(*env_value)};
  std::vector<std::string> out;
  while (true) {
    auto comma = built_in.find(',');
    // Without a comma left, `substr` takes the whole rest, so the last piece is handled before the
    // loop ends.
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
