#pragma once
// The bodies of the main window's commands: the view, sign-in and sign-out, account and sync
// refresh, settings, diagnostics, site links and remote pictures. Each answers one JSON value or
// one error text.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"


namespace tvl::state {
struct App;
}

namespace tvl::app {

using shell::Answer;
using shell::OrderedAnswer;

inline constexpr const char* kUnknownProvider = "unknown provider";
inline constexpr const char* kUnknownSetting = "unknown setting";
inline constexpr const char* kUnknownQuality = "unknown quality";
inline constexpr const char* kUnknownRankSet = "unknown rank set";
// Sign-out whose stored refresh token stayed in the credential store.
inline constexpr const char* kSignOutIncomplete = "sign-out incomplete: the stored sign-in could not be removed";

// The main view with its members in order.
json::OrderedJson view(state::App& app);

runtime::Task<Answer> sign_in(shell::Shell& shell, std::shared_ptr<state::App> app, std::string provider);
// Ends a sign-in that waits for the browser's redirect, as cancelled in the app.
runtime::Task<Answer> sign_in_cancel(std::shared_ptr<state::App> app);
runtime::Task<Answer> sign_out(shell::Shell& shell, std::shared_ptr<state::App> app);
runtime::Task<Answer> refresh_account(shell::Shell& shell, std::shared_ptr<state::App> app);
// The site's refresh state with its keys in their order: state, retryAfterS, finishedAt.
runtime::Task<OrderedAnswer> refresh_state(std::shared_ptr<state::App> app);
runtime::Task<OrderedAnswer> sync_now(std::shared_ptr<state::App> app);

runtime::Task<Answer> set_setting(shell::Shell& shell, std::shared_ptr<state::App> app, std::string key, bool on);
runtime::Task<Answer> set_quality(shell::Shell& shell, std::shared_ptr<state::App> app, std::string quality);
runtime::Task<Answer> set_rank_set(shell::Shell& shell, std::shared_ptr<state::App> app, std::string rank);

std::string diagnostics_text(state::App& app);
runtime::Task<Answer> diagnostics(std::shared_ptr<state::App> app);

runtime::Task<Answer> open_site(shell::Shell& shell, std::shared_ptr<state::App> app, std::optional<std::string> url);
runtime::Task<Answer> art_command(std::shared_ptr<state::App> app, std::string url);

}  // namespace tvl::app
