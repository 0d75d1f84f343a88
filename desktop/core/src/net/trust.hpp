#pragma once
// Roots trusted for the site and its storage: the system's, plus the PEM file named by
// TVL_SITE_CA_FILE when it is set (a site on 127.0.0.1 with its own certificate).
#include <optional>
#include <string>

#include "net/http.hpp"

namespace tvl::net {

// SystemPlus with the roots of `ca_file` (the TVL_SITE_CA_FILE setting) when it is set and
// readable, else System. Logs the choice once per call; call it once at start.
Trust site_trust(const std::optional<std::string>& ca_file);

// The built-in root of the game publisher's local APIs (League client, live game data), PEM.
std::string_view game_publisher_root_pem();

// The root every loopback peer (League client, the game's live data) is pinned to: the PEM file
// `ca_file` (the TVL_LOCAL_CA_FILE setting) names when it is set (tests; hosts that re-sign local
// traffic), else the built-in root. A file without a certificate is logged and the built-in root
// used. Call it once at start and hand the text down.
std::string local_peer_root(const std::optional<std::string>& ca_file);

}  // namespace tvl::net
