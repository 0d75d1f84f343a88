/*
 * Connects champion select to the shell: picks the window layer, creates and registers the shared
 * state, starts its background work, and prepares the commands pages call. The prepare functions
 * find the state through the shell, so start_champ_select has to run first; until then they answer
 * with an error. Each one settles its arguments and the state before it calls the champ_select
 * function.
 */
#include "app/champ_select_host.hpp"

#include "app/commands.hpp"
#include "app/machine.hpp"
#include "champ_select/desktop_windows.hpp"
#include "champ_select/watcher.hpp"
#include "shell/shell.hpp"
#include "state/app.hpp"

namespace tvl::app {

// Without a desktop the caller still gets an object, one of the NoWindows type, so it needs no
// null check.
std::shared_ptr<champ_select::Windows> champ_select_windows(shell::Shell& shell, Machine& machine) {
  if (!machine.desktop) return std::make_shared<champ_select::NoWindows>();
  // The lambda keeps this raw pointer, so the machine's locator must outlive the returned windows.
  // A null locator is reported as no process found.
  league::Locator* locator = machine.locator.get();
  return std::make_shared<champ_select::DesktopWindows>(shell, machine.desktop, [locator] {
    return locator ? locator->find_process(champ_select::kClientProcess) : std::nullopt;
  });
}

std::shared_ptr<champ_select::ChampSelect> start_champ_select(shell::Shell& shell, std::shared_ptr<state::App> app,
                                                              Machine& machine,
                                                              std::shared_ptr<champ_select::Windows> windows) {
  // The inputs callback holds the app weakly, so it does not keep the app alive by itself; once
  // the app is gone it yields default inputs.
  std::weak_ptr<state::App> weak = app;
  auto inputs = [weak] {
    auto a = weak.lock();
    return a ? champ_select_inputs(*a) : champ_select::AssistantInputs{};
  };
  // Must precede the call below, which moves `windows` away. The cast gives null for any other
  // window type, and then neither the attach nor the overlay follower happens.
  auto desktop_windows = std::dynamic_pointer_cast<champ_select::DesktopWindows>(windows);
  auto cs = champ_select::new_champ_select(app->api, app->data_dir / "imports.json", std::move(inputs),
                                           champ_select::LeagueAccess{machine.locator.get(), machine.local_root},
                                           *app->clock, std::move(windows));
  // Registered before the follower and the watcher start, under the type that cs_state looks up.
  shell.manage(cs);
  if (desktop_windows) {
    desktop_windows->attach(cs);
    champ_select::start_overlay_follower(shell, desktop_windows, cs);
  }
  runtime::spawn(shell.executor(), "champ select watcher", champ_select::watch_champ_select(shell, cs));
  return cs;
}

namespace {

// The shared pointer keeps the state alive for as long as the command holds it.
std::expected<std::shared_ptr<champ_select::ChampSelect>, std::string> cs_state(shell::Shell& shell) {
  auto cs = shell.state<champ_select::ChampSelect>();
  if (!cs) return std::unexpected(std::string("champion select state not registered"));
  return cs;
}

// A command on the state alone, or with one champion id.
template <champ_select::CommandResult (*F)(std::shared_ptr<champ_select::ChampSelect>)>
CsPrepared on_cs(shell::Shell& shell, const shell::Invoke&) {
  auto cs = cs_state(shell);
  if (!cs) return std::unexpected(cs.error());
  return F(std::move(*cs));
}
// The champion id is read before the state is looked up, so a bad argument is reported first even
// when no state is registered.
template <champ_select::CommandResult (*F)(std::shared_ptr<champ_select::ChampSelect>, std::int64_t)>
CsPrepared on_cs_champion(shell::Shell& shell, const shell::Invoke& call) {
  auto champion = argument<std::int64_t>(call, "championId");
  if (!champion) return std::unexpected(champion.error());
  auto cs = cs_state(shell);
  if (!cs) return std::unexpected(cs.error());
  return F(std::move(*cs), *champion);
}

}  // namespace

CsPrepared prepare_cs_view(shell::Shell& shell, const shell::Invoke& call) { return on_cs<champ_select::cs_view>(shell, call); }
CsPrepared prepare_cs_visible(shell::Shell& shell, const shell::Invoke& call) {
  return on_cs<champ_select::cs_visible>(shell, call);
}
CsPrepared prepare_cs_hover(shell::Shell& shell, const shell::Invoke& call) {
  return on_cs_champion<champ_select::cs_hover>(shell, call);
}
CsPrepared prepare_cs_counters(shell::Shell& shell, const shell::Invoke& call) {
  return on_cs_champion<champ_select::cs_counters>(shell, call);
}
CsPrepared prepare_cs_best(shell::Shell& shell, const shell::Invoke& call) {
  return on_cs_champion<champ_select::cs_best>(shell, call);
}

// There are two levels here: the outer one fails on an unreadable argument, while an empty inner
// value is no error and goes on to cs_import as it is.
CsPrepared prepare_cs_import(shell::Shell& shell, const shell::Invoke& call) {
  auto replace = argument<std::optional<std::int64_t>>(call, "replacePage");
  if (!replace) return std::unexpected(replace.error());
  auto cs = cs_state(shell);
  if (!cs) return std::unexpected(cs.error());
  return champ_select::cs_import(std::move(*cs), shell, *replace);
}

CsPrepared prepare_cs_card(shell::Shell& shell, const shell::Invoke& call) {
  auto rect = argument<std::optional<json::Json>>(call, "rect");
  if (!rect) return std::unexpected(rect.error());
  auto cs = cs_state(shell);
  if (!cs) return std::unexpected(cs.error());
  // A call without a rectangle reaches cs_card as JSON null, so that function has a single type to
  // handle.
  return champ_select::cs_card(std::move(*cs), rect->value_or(json::Json(nullptr)));
}

}  // namespace tvl::app
