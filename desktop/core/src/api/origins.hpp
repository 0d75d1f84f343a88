#pragma once
// Candidate site origins: the built-in pair, or the one origin that TVL_SITE_URL names; and the
// roots trusted for the site.
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "platform/system.hpp"

namespace tvl::api {

// The site's own domain first, then the same site under its hosting provider's domain.
inline constexpr std::string_view kBuiltInOrigins = "https://tovrel.gg,https://www.tovrel.gg";

// The candidate list, from the environment. An override is taken as one origin (never split at
// commas) with its trailing "/" removed; otherwise the built-in list.
std::vector<std::string> site_origins(const platform::System& system);
// The roots trusted for the site, its storage and the update host: the system's, plus those of
// the file the TVL_SITE_CA_FILE setting names.
net::Trust site_trust(const platform::System& system);
// The same rule on a given variable value and built-in list.
std::vector<std::string> site_origins_from(const std::optional<std::string>& env_value, std::string_view built_in);

// The origin a probe pass chooses: the first healthy candidate, else the last one (empty
// without candidates).
std::string pick_site_origin(const std::vector<std::string>& candidates, const std::vector<bool>& healthy);

}  // namespace tvl::api
