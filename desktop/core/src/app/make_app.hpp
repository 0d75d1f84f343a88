#pragma once
// The shared state built from this machine's layers: what setup makes once before any task starts.
#include <filesystem>
#include <memory>

#include "runtime/clock.hpp"
#include "state/app.hpp"

namespace tvl::auth {
class TokenStore;
}

namespace tvl::app {

struct Machine;

// Builds the shared state from the machine's layers and the stored files of `data_dir`: the sign-in
// and site clients, the settings, the sync state and the clip deletions, an empty hardware survey
// with the profile it gives, and the last match link of the sync jobs.
std::shared_ptr<state::App> make_app(Machine& machine, const std::filesystem::path& data_dir, runtime::Clock& clock);

// Wraps the credential store so that a sign-out mark hides a token that could not be deleted.
std::unique_ptr<auth::TokenStore> marked_token_store(std::unique_ptr<auth::TokenStore> inner,
                                                     std::shared_ptr<state::SignOutMark> mark);

}  // namespace tvl::app
