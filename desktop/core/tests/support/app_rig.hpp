#pragma once
// An App wired to a fake site (which also plays the auth service), an in-memory credential store,
// a temporary data folder, the fake shell and the virtual clock.
#include <memory>

#include "api/api.hpp"
#include "app/make_app.hpp"
#include "app/task_peers.hpp"
#include "app/window_commands.hpp"
#include "auth/auth.hpp"
#include "auth/token_store.hpp"
#include "json/json.hpp"
#include "state/app.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_shell.hpp"
#include "support/loop.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace tvl::test {

inline FakePeer::Route answer(int status, std::string body = "") {
  FakePeer::Route r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline FakePeer::Route json_route(std::string body) {
  FakePeer::Route r;
  r.headers = {{"content-type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// A peer that serves TLS with the test authority's leaf: the storage host of the upload tests.
inline FakePeer::Options tls_peer(const TestCa& ca) {
  FakePeer::Options o;
  o.tls = ca.leaf;
  return o;
}

struct AppRig {
  Loop loop;
  FakePeer site;
  TempDir dir;
  std::shared_ptr<MemoryCredentialStore> os = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<state::App> app = std::make_shared<state::App>();
  FakeShell shell{loop.executor()};

  AppRig() {
    app->data_dir = dir.path();
    app->clock = &loop.clock;
    auto store = app::marked_token_store(std::make_unique<auth::CredentialTokenStore>(os), app->sign_out_mark);
    app->auth = std::make_shared<auth::Auth>(site.url(), "key", std::move(store), 0, loop.clock);
    app->api = std::make_shared<api::Api>(std::vector<std::string>{site.url()}, app->auth, loop.clock);
    site.route("POST", "/auth/v1/token",
               answer(200, json::write_compact(json::Json{{"access_token", "access-token-of-the-session-0001"},
                                                          {"refresh_token", "refresh-token-rotated-0001"},
                                                          {"expires_in", 3600},
                                                          {"user", {{"id", "user-1"}}}})));
  }

  // What the tasks are lent of the state.
  tasks::FolderPeers folder() { return app::folder_peers(shell, app); }
  tasks::ProfilePeers profile() { return app::profile_peers(app); }
  tasks::ControlPeers controls() { return {&shell, app->clock, app->data_dir, profile(), app->locator}; }

  void store_token() { os->put(auth::kCredentialService, auth::kCredentialAccount, "refresh-token-stored-0001"); }
  json::OrderedJson view() { return app::view(*app); }
  std::size_t changed_events() const {
    std::size_t n = 0;
    for (const auto& e : shell.emitted) n += e.event == "tvl://changed";
    return n;
  }
};

}  // namespace tvl::test
