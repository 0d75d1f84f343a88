#pragma once
// The member's site account and the site's home data, kept in the app state for the pages, and
// the small tasks that load them.
#include <expected>
#include <memory>

#include "api/error.hpp"
#include "runtime/runtime.hpp"

namespace tvl::shell {
class Shell;
}

namespace tvl::state {
struct App;
}

namespace tvl::app {

// Asks the site who the member is. A 403 (or an account without Riot ID) marks the member as not
// linked, a signed-out answer forgets the account, and any other failure keeps the last account.
runtime::Task<std::expected<void, api::ApiError>> load_me(state::App& app);

// Fetches the home data when a refresh token is stored. An object replaces it, a 404 empties it,
// anything else logs "home data not loaded" and keeps the old one.
runtime::Task<void> load_home(state::App& app);

// Once at start, when signed in: the account, the home data, then "tvl://changed".
runtime::Task<void> account_and_home_task(shell::Shell& shell, std::shared_ptr<state::App> app);

// After a sync run: the home data, then "tvl://changed".
runtime::Task<void> home_refresh_task(shell::Shell& shell, std::shared_ptr<state::App> app);

}  // namespace tvl::app
