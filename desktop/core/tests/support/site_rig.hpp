#pragma once
// What the site tests build each time: the test loop, a fake site on 127.0.0.1, the token double,
// and the site client pointed at the fake site the way TVL_SITE_URL names it. Tests bind the
// members by name: `test::SiteRig rig; auto& [loop, site, tokens, api] = rig;`.
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/origins.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_system.hpp"
#include "support/fake_tokens.hpp"
#include "support/loop.hpp"

namespace tvl::test {

// The site origins as the program reads them when TVL_SITE_URL is `url`.
inline std::vector<std::string> site_origins_from(const std::string& url) {
  FakeSystem system;
  system.environment["TVL_SITE_URL"] = url;
  return api::site_origins(system);
}

struct SiteRig {
  // `suffix` follows the fake site's address in TVL_SITE_URL (a trailing "/" for example).
  explicit SiteRig(const std::string& suffix = "")
      : api(site_origins_from(site.url() + suffix), tokens, loop.clock) {}

  Loop loop;
  FakePeer site;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  api::Api api;
};

}  // namespace tvl::test
