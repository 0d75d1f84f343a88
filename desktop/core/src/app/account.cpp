/*
 * Loads the member's account and home data from the site into the app state. The two loaders only
 * write state; the tasks around them tell the shell about the change once loading is over, whether
 * it worked or not.
 */
#include "app/account.hpp"

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "log/targets.hpp"
#include "state/app.hpp"
#include "shell/shell.hpp"
#include "log/log.hpp"

namespace tvl::app {

runtime::Task<std::expected<void, api::ApiError>> load_me(state::App& app) {
  auto me = co_await app.api->me();
  using K = api::ApiError::Kind;
  if (me) {
    bool linked = !me->riot_id.empty();
    // An answer with an empty Riot ID is stored without its account data, the same state as the
    // RiotIdNotLinked error below.
    app.account.set(linked ? state::Account{*me, false} : state::Account{std::nullopt, true});
    co_return std::expected<void, api::ApiError>{};
  }
  if (me.error().kind == K::RiotIdNotLinked) app.account.set(state::Account{std::nullopt, true});
  if (me.error().kind == K::SignedOut) app.account.set(state::Account{});
  co_return std::unexpected(me.error());
}

runtime::Task<void> load_home(state::App& app) {
  if (!signed_in(app)) co_return;
  auto home = co_await app.api->send_value("GET", std::string(api::endpoints::kHome), {}, app.api->limits().short_read);
  if (home && home->is_object()) {
    app.home_data.set(std::move(*home));
    app.home_load.set(state::HomeLoad{"loaded", std::nullopt});
    co_return;
  }
  // A 404 counts as an answer, not a failure: the load ends as "loaded" with no data, which also
  // clears the text of an earlier failure.
  if (!home && home.error() == api::ApiError::http(404)) {
    app.home_data.set(std::nullopt);
    app.home_load.set(state::HomeLoad{"loaded", std::nullopt});
    co_return;
  }
  // The pages show the failure with a way to try again, in place of an empty account.
  auto error = api::api_error_display(home ? api::ApiError::unexpected() : home.error());
  log::warn(log::kAppTarget, "home data not loaded", {{"error", error}});
  app.home_load.set(state::HomeLoad{"failed", error});
}

runtime::Task<void> account_and_home_task(shell::Shell& shell, std::shared_ptr<state::App> app) {
  if (!signed_in(*app)) co_return;
  (void)co_await load_me(*app);
  // Runs even when the account failed to load. It checks the sign-in again itself, since the
  // session may have ended during the first request.
  co_await load_home(*app);
  emit_changed(shell);
}

runtime::Task<void> home_refresh_task(shell::Shell& shell, std::shared_ptr<state::App> app) {
  co_await load_home(*app);
  emit_changed(shell);
}

}  // namespace tvl::app
