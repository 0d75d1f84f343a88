/*
 * Connects the update state machine to the shell, the clock and the update tasks.
 * dispatch_update_event gathers a context, runs update_step under the machine's lock, sends the
 * view and then spawns a task for each returned action. The page's commands that change something
 * end in that same function, after clearing the shown error or saving the switch. The view is
 * built anew each time from the machine and the locked values beside it, and last_view holds back
 * repeats.
 */
#include "updater/glue.hpp"

#include <type_traits>

#include "shell/shell.hpp"
#include "runtime/runtime.hpp"
#include "updater/folder.hpp"

namespace tvl::updater {

namespace {

json::OrderedJson optional_json(const auto& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::uint8_t>) return static_cast<unsigned>(*v);
  else return *v;
}

json::OrderedJson hold_json(const std::optional<Hold>& h) { return h ? json::OrderedJson(hold_name(*h)) : nullptr; }

}  // namespace

UpdateContext update_context(UpdaterState& s) {
  // Without a probe the client text is empty and the host counts as not busy.
  HostState host = s.host_probe ? s.host_probe() : HostState{};
  auto now = s.clock->unix_seconds();
  // A clock set before 1970 gives negative seconds; -1 would turn into a huge unsigned time, so it
  // becomes 0.
  return {std::move(host.client), static_cast<std::uint64_t>(now < 0 ? 0 : now), host.busy, s.game_running.load()};
}

std::optional<json::OrderedJson> update_bar(const UpdateMachine& m, const UpdateContext& ctx) {
  if (!m.phase.has_version()) return std::nullopt;
  if (m.auto_update && !m.clicked) return std::nullopt;
  json::OrderedJson bar = json::OrderedJson::object();
  bar["version"] = m.phase.version;
  bar["phase"] = phase_json(m.phase);
  bar["hold"] = m.phase.kind == Phase::Kind::Ready ? hold_json(update_hold(m, ctx)) : nullptr;
  return bar;
}

json::OrderedJson build_update_view(UpdaterState& s) {
  auto ctx = update_context(s);
  json::OrderedJson v = json::OrderedJson::object();
  // The machine stays locked throughout, so phase, bar and hold describe one state. The reads
  // inside follow the lock order given in UpdaterState: last check, progress, error.
  s.machine.with([&](const UpdateMachine& m) {
    bool ready = m.phase.kind == Phase::Kind::Ready;
    v["current"] = s.current_version;
    v["autoUpdate"] = m.auto_update;
    v["phase"] = phase_json(m.phase);
    auto bar = update_bar(m, ctx);
    v["bar"] = bar ? *bar : json::OrderedJson(nullptr);
    v["hold"] = ready ? hold_json(update_hold(m, ctx)) : nullptr;
    v["lastCheck"] = optional_json(s.last_check.get());
    // A value left over from an earlier download is not shown in other phases.
    v["progress"] = m.phase.kind == Phase::Kind::Downloading ? optional_json(s.progress.get()) : nullptr;
    v["error"] = optional_json(s.error.get());
    v["justUpdated"] = s.just_updated;
  });
  return v;
}

void emit_update_view(shell::Shell& shell, UpdaterState& s) {
  // Built before view_mutex is taken, so no thread waits here for the machine's lock while holding
  // that mutex.
  auto view = build_update_view(s);
  std::lock_guard lock(s.view_mutex);
  if (s.last_view && *s.last_view == view) return;
  (void)shell.emit(shell::kEventUpdate, json::Json(view));
  s.last_view = std::move(view);
}

void set_update_error(UpdaterState& s, std::optional<std::string> text) { s.error.set(std::move(text)); }

void dispatch_update_event(shell::Shell& shell, std::shared_ptr<UpdaterState> s, UpdateEvent e) {
  auto ctx = update_context(*s);
  auto actions = s->machine.with([&](UpdateMachine& m) { return update_step(m, e, ctx); });
  // The machine's lock is free again by now, which matters because building the view takes it.
  // Sending before spawning shows the new phase before the tasks start.
  emit_update_view(shell, *s);
  for (auto action : actions) {
    switch (action) {
      case UpdateAction::Check: runtime::spawn(shell.executor(), "update check", check_update(shell, s)); break;
      case UpdateAction::Download: runtime::spawn(shell.executor(), "update download", download_update(shell, s)); break;
      case UpdateAction::Install: runtime::spawn(shell.executor(), "update install", install_update(shell, s)); break;
    }
  }
}

json::OrderedJson update_view_command(UpdaterState& s) { return build_update_view(s); }

void update_now_command(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  // Cleared before the event, so the view sent by the dispatch no longer carries the old error.
  set_update_error(*s, std::nullopt);
  dispatch_update_event(shell, std::move(s), event::Click{});
}

void check_updates_command(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  set_update_error(*s, std::nullopt);
  dispatch_update_event(shell, std::move(s), event::CheckNow{});
}

runtime::Task<std::expected<void, std::string>> set_auto_update_command(shell::Shell& shell,
                                                                       std::shared_ptr<UpdaterState> s, bool on) {
  auto dir = s->updates_dir;
  auto save = runtime::blocking([dir, on] { return save_prefs(dir, Prefs{on}); });
  auto saved = co_await std::move(save);
  if (!saved) co_return std::unexpected(files::store_error_display(saved.error()));
  dispatch_update_event(shell, s, event::SetAutoUpdate{on});
  co_return std::expected<void, std::string>{};
}

}  // namespace tvl::updater
