#pragma once
// Roots trusted for the site and its storage: the system's, plus the PEM file named by
// TVL_SITE_CA_FILE when it is set (a site on 127.0.0.1 with its own certificate).
#include "net/http.hpp"
#include "platform/system.hpp"

namespace tvl::net {

// SystemPlus with the file's roots when TVL_SITE_CA_FILE is set and readable, else System.
// Logs the choice once per call; call it once at start.
Trust site_trust(const platform::System& system);

// The built-in root of the game publisher's local APIs (League client, live game data), PEM.
std::string_view game_publisher_root_pem();

// The root every loopback peer (League client, the game's live data) is pinned to: the PEM file
// named by TVL_LOCAL_CA_FILE when it is set (tests; hosts that re-sign local traffic), else the
// built-in root. A file without a certificate is logged and the built-in root used. Call it once
// at start and hand the text down.
std::string local_peer_root(const platform::System& system);

}  // namespace tvl::net
