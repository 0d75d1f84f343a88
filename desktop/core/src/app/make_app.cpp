/*
 * Builds the shared application state in one pass from the machine's layers and the files of the
 * data folder. The token store is stacked first because the sign-in client takes it over, and the
 * API client is then made over that sign-in client. The sync state has to be loaded before the
 * last match and the job copies are taken from it.
 */
#include "app/make_app.hpp"

#include "api/api.hpp"
#include "app/machine.hpp"
#include "auth/auth.hpp"
#include "auth/token_store.hpp"
#include "clips/deletes.hpp"
#include "platform/credential_store.hpp"
#include "platform/system.hpp"
#include "sync/store.hpp"

namespace tvl::app {

namespace {

// A layer over another token store that answers "no token" while the shared mark is set, even if
// the inner store still has one.
class MarkedTokenStore final : public auth::TokenStore {
 public:
  MarkedTokenStore(std::unique_ptr<auth::TokenStore> inner, std::shared_ptr<state::SignOutMark> mark)
      : inner_(std::move(inner)), mark_(std::move(mark)) {}

  std::optional<std::string> token_load() override {
    if (mark_->marked()) return std::nullopt;
    return inner_->token_load();
  }
  std::expected<void, std::string> token_save(std::string_view refresh_token) override {
    auto r = inner_->token_save(refresh_token);
    // A failed save leaves the mark as it was, so an old token hidden by a sign-out does not come
    // back.
    if (r) mark_->set(false);
    return r;
  }
  // The store reports nothing about a failed delete, so look again: a token still there is
  // hidden for the rest of the run.
  void token_delete() override {
    inner_->token_delete();
    // Asks the inner store directly: this class's own token_load answers nothing while marked,
    // which would lift the mark with the token still stored.
    mark_->set(inner_->token_load().has_value());
  }

 private:
  std::unique_ptr<auth::TokenStore> inner_;
  std::shared_ptr<state::SignOutMark> mark_;
};

}  // namespace

std::unique_ptr<auth::TokenStore> marked_token_store(std::unique_ptr<auth::TokenStore> inner,
                                                     std::shared_ptr<state::SignOutMark> mark) {
  return std::make_unique<MarkedTokenStore>(std::move(inner), std::move(mark));
}

std::shared_ptr<state::App> make_app(Machine& machine, const std::filesystem::path& data_dir, runtime::Clock& clock) {
  auto& system = *machine.system;
  auto app = std::make_shared<state::App>();
  app->data_dir = data_dir;
  app->clock = &clock;
  // The marking layer goes outermost and shares its mark with the app state, so both see the same
  // sign-out.
  auto store = marked_token_store(
      auth::remembered_token_store(std::make_unique<auth::CredentialTokenStore>(machine.credentials), clock),
      app->sign_out_mark);
  app->auth = std::make_shared<auth::Auth>(auth::auth_base_setting(system), auth::publishable_key_setting(system),
                                           std::move(store), auth::kLoopbackPort, clock);
  app->api = api::make_api(system, app->auth, clock);
  app->settings.set(state::load_settings(data_dir / "settings.json"));
  app->sync_state.state = sync::load_sync_state(data_dir / "sync.json");
  clips::load_clip_deletes(app->clip_deletes, data_dir / "clip-deletes.json");
  // Nothing else holds the sync state yet.
  app->last_match.set(state::last_done_link(app->sync_state.state));
  state::keep_job_copies(*app, app->sync_state.state);
  app->processes = machine.processes;
  app->registry = machine.registry;
  // A plain pointer: the machine keeps ownership, so it must outlive each use of the locator
  // through the app state.
  app->locator = machine.locator.get();
  return app;
}

}  // namespace tvl::app
