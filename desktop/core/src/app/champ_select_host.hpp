#pragma once
// The champion-select assistant on the app state: what it reads of the settings and status, and
// its start at setup (the registered state for its commands and the watcher task).
#include <memory>

#include "champ_select/commands.hpp"
#include "champ_select/state.hpp"

namespace tvl::shell {
class Shell;
struct Invoke;
}  // namespace tvl::shell

namespace tvl::state {
struct App;
}

namespace tvl::app {

struct Machine;

// The two champion-select windows on the machine's desktop; `NoWindows` when it has none.
std::shared_ptr<champ_select::Windows> champ_select_windows(shell::Shell& shell, Machine& machine);

// Builds the shared assistant state over "imports.json" of the data folder, registers it for the
// cs_* commands and starts the overlay follower (for desktop windows) and the watcher. `windows`
// are the two champion-select windows.
std::shared_ptr<champ_select::ChampSelect> start_champ_select(
    shell::Shell& shell, std::shared_ptr<state::App> app, Machine& machine,
    std::shared_ptr<champ_select::Windows> windows = std::make_shared<champ_select::NoWindows>());

// The cs_* commands for the dispatcher: each reads its arguments (or answers the argument error)
// and makes its body on the registered assistant state.
using CsPrepared = std::expected<champ_select::CommandResult, std::string>;
CsPrepared prepare_cs_view(shell::Shell& shell, const shell::Invoke& call);
CsPrepared prepare_cs_import(shell::Shell& shell, const shell::Invoke& call);
CsPrepared prepare_cs_hover(shell::Shell& shell, const shell::Invoke& call);
CsPrepared prepare_cs_counters(shell::Shell& shell, const shell::Invoke& call);
CsPrepared prepare_cs_best(shell::Shell& shell, const shell::Invoke& call);
CsPrepared prepare_cs_card(shell::Shell& shell, const shell::Invoke& call);
CsPrepared prepare_cs_visible(shell::Shell& shell, const shell::Invoke& call);

}  // namespace tvl::app
