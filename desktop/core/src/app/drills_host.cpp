/*
 * Builds the drills service at start-up, registers it with the shell, starts two background tasks
 * on it, and turns each drills call into a task on that same service. Start-up must come first,
 * because a command finds the service only through the shell and otherwise answers that it is not
 * registered. The command bodies hold the service by shared pointer and mostly answer null;
 * drills_view is the one that returns data.
 */
#include "app/drills_host.hpp"

#include "app/commands.hpp"
#include "app/machine.hpp"
#include "drills/commands.hpp"
#include "drills/service.hpp"
#include "league/local.hpp"
#include "state/app.hpp"

namespace tvl::app {

namespace {

DrillsBody drills_view_body(std::shared_ptr<drills::DrillsService> s) { co_return drills::drills_view_of(*s); }
DrillsBody drills_start_body(std::shared_ptr<drills::DrillsService> s, drills::Armed drill, std::uint64_t champion) {
  auto r = drills::start_drill(*s, drill, champion);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return json::OrderedJson(nullptr);
}
DrillsBody drills_seen_body(std::shared_ptr<drills::DrillsService> s) {
  s->note_seen();
  co_return json::OrderedJson(nullptr);
}
DrillsBody drills_cancel_body(std::shared_ptr<drills::DrillsService> s) {
  drills::cancel_drill(*s);
  co_return json::OrderedJson(nullptr);
}
DrillsBody drills_confirm_leave_body(std::shared_ptr<drills::DrillsService> s) {
  drills::confirm_leave(*s);
  co_return json::OrderedJson(nullptr);
}
DrillsBody drills_owned_body(std::shared_ptr<drills::DrillsService> s) {
  // Awaited so that the null answer goes out only after the lookup has ended.
  co_await drills::owned_champions(s);
  co_return json::OrderedJson(nullptr);
}

}  // namespace

std::expected<DrillsBody, std::string> drills_command(shell::Shell& shell, const shell::Invoke& call) {
  const auto& name = call.command;
  std::optional<drills::Armed> drill;
  std::uint64_t champion = 0;
  // Only this command carries arguments; for the others both variables keep their initial values
  // and are not read.
  if (name == "drills_start") {
    auto arg = argument<json::Json>(call, "drill");
    if (!arg) return std::unexpected(arg.error());
    // Read in two steps: the first finds the key as raw JSON, the second checks its shape. The
    // error is worded like the one from argument, so the page sees one form.
    auto read = drills::read_armed(*arg);
    if (!read) return std::unexpected(shell::argument_error(call.command, "drill", "is invalid (" + read.error().message + ")"));
    auto id = argument<std::uint64_t>(call, "championId");
    if (!id) return std::unexpected(id.error());
    drill = std::move(*read);
    champion = *id;
  }
  auto s = shell.state<drills::DrillsService>();
  if (!s) return std::unexpected(std::string("drills state not registered"));
  if (name == "drills_view") return drills_view_body(std::move(s));
  if (name == "drills_start") return drills_start_body(std::move(s), std::move(*drill), champion);
  if (name == "drills_seen") return drills_seen_body(std::move(s));
  if (name == "drills_cancel") return drills_cancel_body(std::move(s));
  if (name == "drills_confirm_leave") return drills_confirm_leave_body(std::move(s));
  // Every name not matched above ends here, so a new drills route needs its own line before this
  // one.
  return drills_owned_body(std::move(s));
}

bool account_known(const state::App& app) {
  return app.account.with([](const state::Account& a) { return a.me.has_value(); });
}

std::expected<void, std::string> start_drills(shell::Shell& shell, std::shared_ptr<state::App> app, Machine& machine) {
  auto combos = app->data_dir / "combos";
  drills::DrillsConfig config;
  config.data_dir = app->data_dir;
  config.catalog = combos;
  config.clock = app->clock;
  // The raw pointers point into the machine and are kept by the lambda below, so the machine must
  // outlive the service.
  league::Locator* locator = machine.locator.get();
  const platform::PathMap* paths = &machine.paths;
  config.client.lockfile_path = [locator, paths] {
    // Worked out on each call, not once at start-up; without a locator the path is an empty
    // string.
    return locator ? paths->native(locator->env_lockfile_path()).string() : std::string();
  };
  config.client.root_pem = machine.local_root;
  config.input = machine.input;
  config.screen = machine.screen;
  auto service = drills::new_drills_service(std::move(config));
  if (!service) return std::unexpected(service.error());
  shell.manage(*service);
  // A weak pointer keeps this test from holding the app state alive; once the state is gone the
  // account counts as unknown.
  std::weak_ptr<state::App> weak = app;
  drills::AccountKnown known = [weak] {
    auto a = weak.lock();
    return a && account_known(*a);
  };
  runtime::spawn(shell.executor(), "combo catalog refresh",
                 drills::refresh_combo_catalog(combos, *service, app->api, known));
  runtime::spawn(shell.executor(), "drills ticker", drills::drills_ticker(*service, app->api, known));
  return {};
}

}  // namespace tvl::app
