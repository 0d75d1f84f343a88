#include "app/commands.hpp"

#include <array>
#include <functional>

#include "app/win_action.hpp"
#include "log/log.hpp"

namespace tvl::app {

namespace {

using Body = runtime::Task<std::expected<json::Json, std::string>>;
// Reads a call's arguments and makes its body (not yet started), or answers the argument error.
using Prepare = std::expected<Body, std::string> (*)(shell::Shell&, const shell::Invoke&);

struct Route {
  std::string_view name;
  Prepare prepare;
};

Body win_action_body(shell::Shell& shell, std::string label, std::shared_ptr<runtime::Locked<Settings>> settings,
                     std::string action) {
  static const runtime::Locked<Settings> defaults;
  auto r = win_action(shell, label, settings ? *settings : defaults, action);
  if (!r) co_return std::unexpected(r.error());
  co_return json::Json(*r);
}

// Every command whose body exists, by exact name. Later commands add their line here.
const std::array kRoutes = {
    Route{"win_action",
          [](shell::Shell& shell, const shell::Invoke& call) -> std::expected<Body, std::string> {
            auto action = argument<std::string>(call, "action");
            if (!action) return std::unexpected(action.error());
            return win_action_body(shell, call.window, shell.state<runtime::Locked<Settings>>(), std::move(*action));
          }},
};

runtime::Task<void> answer(Body body, std::shared_ptr<shell::Reply> reply) {
  std::expected<json::Json, std::string> result = std::unexpected(std::string("command failed"));
  try {
    result = co_await std::move(body);
  } catch (...) {
    // The call is answered whatever happens; the runtime logs the failure as a panic.
    reply->reject("command failed");
    throw;
  }
  if (result)
    reply->resolve(*result);
  else
    reply->reject(std::move(result.error()));
}

}  // namespace

void emit_changed(shell::Shell& shell) { (void)shell.emit(kEventChanged, nullptr); }

bool is_own_window(std::string_view label) {
  return label == "main" || label == "champselect" || label == "csoverlay";
}

bool writes_to_client(std::string_view command) {
  return command.starts_with("cs_") || command.starts_with("drills_");
}

std::vector<std::string_view> routed_commands() {
  std::vector<std::string_view> names;
  for (const auto& r : kRoutes) names.push_back(r.name);
  return names;
}

bool dispatch_command(shell::Shell& shell, shell::Invoke call) {
  const Route* route = nullptr;
  for (const auto& r : kRoutes)
    if (r.name == call.command) route = &r;
  if (!route) return false;
  auto reply = call.reply;
  if (writes_to_client(call.command) && !is_own_window(call.window)) {
    log::warn("tvl_desktop::app", "command refused", {{"command", call.command}, {"window", call.window}});
    if (reply) reply->reject(kNotOwnWindow);
    return true;
  }
  auto body = route->prepare(shell, call);
  if (!body) {
    if (reply) reply->reject(std::move(body.error()));
    return true;
  }
  if (!reply) return true;
  runtime::spawn(shell.executor(), "command " + call.command, answer(std::move(*body), std::move(reply)));
  return true;
}

}  // namespace tvl::app
