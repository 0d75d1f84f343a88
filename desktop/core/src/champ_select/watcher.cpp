/*
 * Polls the League client once per tick and turns the session it reads into panel state,
 * background requests and windows. Watcher::run paces the ticks; tick goes from the inputs to the
 * client, the session, the alias map, the panel and then the tasks, leaving early with the panel
 * hidden when a step has nothing to go on. Tasks and ticks share one ChampSelect, whose marks for
 * the last teams and the last automatic import keep later ticks from starting the same work again.
 */
#include "champ_select/watcher.hpp"

#include <algorithm>

#include "champ_select/answers.hpp"
#include "champ_select/import.hpp"
#include "champ_select/removal.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"
#include "shell/shell.hpp"

namespace tvl::champ_select {

namespace {

constexpr std::size_t kCompAliases = 5;

std::vector<std::string> comp_aliases(const std::map<std::int64_t, std::string>& names,
                                      const std::vector<std::int64_t>& ids) {
  std::vector<std::string> out;
  for (auto id : ids) {
    // The limit counts names taken, not ids seen: six ids of which one is unknown still give five
    // names.
    if (out.size() == kCompAliases) break;
    auto it = names.find(id);
    if (it != names.end() && valid_alias(it->second)) out.push_back(it->second);
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> comp_key(ChampSelect& cs,
                                                                                       const SessionSummary& summary) {
  const auto names = cs.names.get();
  auto mine = comp_aliases(names, summary.mine);
  auto theirs = comp_aliases(names, summary.theirs);
  const std::string key = comp_text(mine, theirs);
  // Compare and store happen under one lock, so two callers cannot both find the same teams fresh.
  // The key is stored before the caller starts its request.
  bool fresh = cs.comp.with([&](std::string& comp) {
    if (comp == key) return false;
    comp = key;
    return true;
  });
  if (!fresh) return std::nullopt;
  return std::pair{std::move(mine), std::move(theirs)};
}

runtime::Task<void> run_import(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, bool auto_runes) {
  auto outcome = co_await import_build(std::move(cs), shell, std::nullopt, auto_runes, false);
  (void)outcome;
}

namespace {

// The member's own build for a newly locked champion is imported once, unasked.
bool auto_import_due(ChampSelect& cs, const SessionSummary& summary) {
  std::lock_guard panel(cs.panel_mutex);
  if (!cs.panel.me.locked || cs.panel.importing || !build_is_members(cs)) return false;
  std::lock_guard auto_lock(cs.auto_import_mutex);
  if (cs.auto_import == cs.panel.me.championId) return false;
  cs.auto_import = summary.me.champion;
  return true;
}

void show_windows(ChampSelect& cs, bool push_client) {
  // Runs before the panel lock is taken; only the overlay call is made under it.
  cs.windows->show_panel(push_client);
  std::lock_guard panel(cs.panel_mutex);
  cs.windows->show_overlay(!cs.panel.slots.empty());
}

}  // namespace

runtime::Task<void> Watcher::tick(bool was_active) {
  auto& cs = *cs_;
  const AssistantInputs in = cs.inputs();
  ++ticks_;
  // Stands before the early returns, so on ticks 5, 10 and 15 the removal pass runs even with the
  // assistant off or the client closed.
  if (ticks_ % kRemovalEvery == 0) co_await removal_pass(cs_, in);

  if (!assistant_wanted(in) || !client_process_running(cs.league)) {
    client_.reset();
    hide_panel(cs);
    co_return;
  }
  if (!client_) {
    auto made = co_await lcu_base_url(cs.league);
    if (!made) {
      hide_panel(cs);
      co_return;
    }
    client_.emplace(std::move(*made));
  }
  const CsClient client = *client_;
  auto session = co_await read_session(client);
  // A failed read drops the client, so the next tick asks for the base URL again; a read that
  // merely finds no session keeps it.
  if (!session) {
    client_.reset();
    hide_panel(cs);
    co_return;
  }
  if (!*session) {
    hide_panel(cs);
    co_return;
  }
  const SessionSummary& summary = **session;

  // Must come before comp_key, which leaves out champions whose alias is not in the map.
  co_await refresh_names(client, summary);

  auto update = update_panel(cs, summary, in);
  if (!was_active)
    log::info(log::kPanelTarget, "champ select panel shown", {{"role", summary.me.role}, {"custom", summary.custom}});

  if (auto lists = comp_key(cs, summary))
    start_task(shell_, cs_, "champ select comp", read_comp(cs_, shell_, std::move(lists->first), std::move(lists->second)));
  if (update.request) start_task(shell_, cs_, "champ select build", load_build(cs_, shell_, *update.request));

  if (auto_import_due(cs, summary))
    start_task(shell_, cs_, "champ select auto import", run_import(cs_, shell_, in.auto_runes));

  if (update.changed) emit_champ_select(shell_);
  show_windows(cs, in.push_client);
}

runtime::Task<void> Watcher::refresh_names(const CsClient& client, const SessionSummary& summary) {
  auto& cs = *cs_;
  bool empty = false, unknown = false;
  cs.names.with([&](const std::map<std::int64_t, std::string>& names) {
    empty = names.empty();
    auto lacks = [&](std::int64_t id) { return id >= 1 && !names.contains(id); };
    unknown = lacks(summary.me.champion) || std::any_of(summary.mine.begin(), summary.mine.end(), lacks) ||
              std::any_of(summary.theirs.begin(), summary.theirs.end(), lacks);
  });
  const auto now = cs.clock->steady();
  const bool due = !names_asked_ || now - *names_asked_ >= kNamesRefetchEvery;
  if (!empty && !(unknown && due)) co_return;
  // Noted before the request, so a failed answer uses up the wait too: with names in the map, an
  // unknown champion asked about at 0 s is asked about again from 60 s on. An empty map ignores
  // the wait.
  names_asked_ = now;
  auto answer = co_await client.request("GET", "/lol-game-data/assets/v1/champion-summary.json");
  if (!answer) co_return;
  std::map<std::int64_t, std::string> names;
  if (*answer && (*answer)->is_array())
    for (const auto& entry : **answer)
      if (auto pair = champion_alias(entry)) names.insert(std::move(*pair));
  // An answer without entries never replaces a map that has some.
  if (empty || !names.empty()) cs.names.set(std::move(names));
}

runtime::Task<void> Watcher::run() {
  auto panel_active = [this] {
    std::lock_guard panel(cs_->panel_mutex);
    return cs_->panel.active;
  };
  // The pace the view had when the wait began, and the tick after it told so.
  bool active = panel_active();
  runtime::Periodic every{.target = std::string(log::kPanelTarget), .failed = "champ select tick failed",
                          .period = kIdlePeriod, .first = active ? kActivePeriod : kIdlePeriod};
  // The state after a tick sets the next wait: 2000 ms idle, a tick that activates the panel, then
  // 700 ms. The lambda refers to this coroutine's locals, which live on because the loop is
  // awaited here.
  auto loop = runtime::run_periodic(*cs_->clock, std::move(every), [&]() -> runtime::Task<runtime::Next> {
    co_await tick(active);
    active = panel_active();
    co_return active ? kActivePeriod : kIdlePeriod;
  });
  co_await std::move(loop);
}

runtime::Task<void> watch_champ_select(shell::Shell& shell, std::shared_ptr<ChampSelect> cs) {
  Watcher watcher(std::move(cs), shell);
  co_await watcher.run();
}

}  // namespace tvl::champ_select
