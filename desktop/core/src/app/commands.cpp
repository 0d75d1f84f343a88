/*
 * Looks a page's call up by exact name in two constant tables and runs the matching body as its
 * own task, which answers the call when it ends. A prepare function runs first, inside the
 * dispatch call: it reads the arguments, fetches the registered state and makes a task that has
 * not started. The task is then wrapped so that a value, an error and an exception each become one
 * answer. Bodies hold the app, updater or coach state by shared pointer but the shell by
 * reference, so the shell must outlive them. State has to be registered before a call needs it, or
 * the call is answered with an error.
 */
#include "app/commands.hpp"

#include <array>
#include <functional>

#include "log/targets.hpp"
#include "state/app.hpp"
#include "app/champ_select_host.hpp"
#include "clips/commands.hpp"
#include "app/drills_host.hpp"
#include "app/win_action.hpp"
#include "app/window_commands.hpp"
#include "coach/grades.hpp"
#include "coach/links.hpp"
#include "coach/saved.hpp"
#include "coach/stream.hpp"
#include "coach/threads.hpp"
#include "log/log.hpp"
#include "updater/glue.hpp"

namespace tvl::app {

namespace {

// The bridge hands the value to the page with its members in the order the command gave them.
using Body = runtime::Task<std::expected<json::OrderedJson, std::string>>;
// Reads a call's arguments and makes its body (not yet started), or answers the argument error.
using Prepare = std::expected<Body, std::string> (*)(shell::Shell&, const shell::Invoke&);

struct Route {
  std::string_view name;
  // A plain function pointer, so a lambda written into the table must capture nothing; what varies
  // between commands goes in as template arguments instead.
  Prepare prepare;
};

// The strings and the app state are taken by value because the coroutine reads them only once it
// runs, after the prepare function's own variables are gone.
Body win_action_body(shell::Shell& shell, std::string label, std::shared_ptr<state::App> app, std::string action) {
  auto r = win_action(shell, label, app->settings, action);
  if (!r) co_return std::unexpected(r.error());
  co_return json::OrderedJson(*r);
}

// Bodies that answer plain JSON go to the page with their members as the JSON type orders them.
Body ordered(Body body) { return body; }
// The pair of overloads lets one prepare template serve both kinds of command: view_body already
// gives a Body and passes through, while sign_out gives a Task of Answer and is converted here.
// The task is a by-value parameter, so this coroutine owns it while it waits.
Body ordered(runtime::Task<Answer> body) {
  auto r = co_await std::move(body);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return json::OrderedJson(std::move(*r));
}

constexpr const char* kNoAppState = "app state not registered";

// The shared app state the window commands work on; registered by setup before any call.
std::expected<std::shared_ptr<state::App>, std::string> app_state(shell::Shell& shell) {
  auto app = shell.state<state::App>();
  // A null pointer means nothing of this type was registered; it becomes an error text for the
  // page instead of a null dereference in a body.
  if (!app) return std::unexpected(std::string(kNoAppState));
  return app;
}

// On the blocking pool: the view asks the credential store, a round trip on some systems.
Body view_body(std::shared_ptr<state::App> app) {
  // The lambda copies the shared pointer, so the reference used on the pool thread does not depend
  // on this coroutine's frame.
  auto work = runtime::blocking([app] { return view(*app); });
  auto v = co_await std::move(work);
  co_return v;
}

// A command on the app state alone, without JSON arguments.
template <auto F>
std::expected<Body, std::string> on_app(shell::Shell& shell, const shell::Invoke&) {
  // F is a template argument, so each instantiation is an ordinary function that fits the table,
  // and its parameter type is deduced from the command. Calling F here makes the task without
  // running it.
  auto app = app_state(shell);
  if (!app) return std::unexpected(app.error());
  return ordered(F(std::move(*app)));
}
template <runtime::Task<Answer> (*F)(shell::Shell&, std::shared_ptr<state::App>)>
std::expected<Body, std::string> on_shell_app(shell::Shell& shell, const shell::Invoke&) {
  auto app = app_state(shell);
  if (!app) return std::unexpected(app.error());
  return ordered(F(shell, std::move(*app)));
}
// A command with one JSON argument `key` of type T.
template <class T, runtime::Task<Answer> (*F)(shell::Shell&, std::shared_ptr<state::App>, T), const char* Key>
std::expected<Body, std::string> on_shell_app_arg(shell::Shell& shell, const shell::Invoke& call) {
  // The argument comes before the state, so a bad call gets the argument error even when no state
  // is registered. When T is optional a missing key is no error: open_site without "url" reaches
  // its command with an empty optional.
  auto value = argument<T>(call, Key);
  if (!value) return std::unexpected(value.error());
  auto app = app_state(shell);
  if (!app) return std::unexpected(app.error());
  return ordered(F(shell, std::move(*app), std::move(*value)));
}

// Takes a shell it does not use, only to match the signature that on_shell_app_arg expects. It is
// no coroutine: it hands back the inner task directly.
runtime::Task<Answer> art_body(shell::Shell&, std::shared_ptr<state::App> app, std::string url) {
  return art_command(std::move(app), std::move(url));
}

// The clip commands, over what they reach of the app state.
// Bodies whose answer is already written as JSON text (a year of clips is megabytes of it).
using TextBody = runtime::Task<shell::TextAnswer>;
// Has its own prepare type because the answer is text, not a JSON value; that is why it sits in
// kTextRoutes and cannot be listed in kRoutes.
std::expected<TextBody, std::string> list_clips_body(shell::Shell& shell, const shell::Invoke&) {
  auto app = app_state(shell);
  if (!app) return std::unexpected(app.error());
  return clips::list_clips(clip_peers(std::move(*app)));
}
// The query arrives already decoded, so one of the wrong shape was refused as an argument error
// before this is called.
runtime::Task<Answer> cloud_clips_body(shell::Shell&, std::shared_ptr<state::App> app, api::CloudQuery query) {
  return clips::cloud_clips(clip_peers(std::move(app)), std::move(query));
}
runtime::Task<Answer> clip_thumb_body(shell::Shell&, std::shared_ptr<state::App> app, std::string id) {
  return clips::clip_thumb(clip_peers(std::move(app)), std::move(id));
}
// Turns a clip command that takes ClipPeers into one that takes the app state, the form the
// prepare templates accept. The overload below does the same for commands with the extra flag; the
// function type wanted at the place of use picks between the two.
template <runtime::Task<Answer> (*F)(shell::Shell&, clips::ClipPeers, std::string)>
runtime::Task<Answer> on_clip_peers(shell::Shell& shell, std::shared_ptr<state::App> app, std::string id) {
  return F(shell, clip_peers(std::move(app)), std::move(id));
}
template <runtime::Task<Answer> (*F)(shell::Shell&, clips::ClipPeers, std::string, bool)>
runtime::Task<Answer> on_clip_peers(shell::Shell& shell, std::shared_ptr<state::App> app, std::string id, bool local) {
  return F(shell, clip_peers(std::move(app)), std::move(id), local);
}
template <runtime::Task<Answer> (*F)(shell::Shell&, std::shared_ptr<state::App>, std::string, bool)>
std::expected<Body, std::string> on_clip_edit(shell::Shell& shell, const shell::Invoke& call) {
  // Arguments are checked one at a time and the first failure is the answer: a call with neither
  // "id" nor "local" hears only about "id".
  auto id = argument<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto local = argument<bool>(call, "local");
  if (!local) return std::unexpected(local.error());
  auto app = app_state(shell);
  if (!app) return std::unexpected(app.error());
  return ordered(F(shell, std::move(*app), std::move(*id), *local));
}
// A string literal cannot be a template argument, so each key used that way needs a named array
// with static storage.
constexpr char kId[] = "id";
constexpr char kQuery[] = "query";

// The updater's commands on its registered state.
std::expected<std::shared_ptr<updater::UpdaterState>, std::string> updater_state(shell::Shell& shell) {
  auto s = shell.state<updater::UpdaterState>();
  if (!s) return std::unexpected(std::string("updater state not registered"));
  return s;
}
Body update_view_body(std::shared_ptr<updater::UpdaterState> s) { co_return updater::update_view_command(*s); }
// The null answer says only that the command function has returned; nothing is awaited here, so
// the page learns no outcome from it.
Body update_click_body(shell::Shell& shell, std::shared_ptr<updater::UpdaterState> s, bool now) {
  if (now)
    updater::update_now_command(shell, std::move(s));
  else
    updater::check_updates_command(shell, std::move(s));
  co_return json::OrderedJson(nullptr);
}
Body set_auto_update_body(shell::Shell& shell, std::shared_ptr<updater::UpdaterState> s, bool on) {
  // Unlike the two click commands this one is awaited, so a failure reaches the page as the call's
  // error.
  auto r = co_await updater::set_auto_update_command(shell, std::move(s), on);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return json::OrderedJson(nullptr);
}
// The flag is fixed at compile time, which gives two table entries from one function: true for
// update_now and false for check_updates.
template <bool Now>
std::expected<Body, std::string> on_update_click(shell::Shell& shell, const shell::Invoke&) {
  auto s = updater_state(shell);
  if (!s) return std::unexpected(s.error());
  return update_click_body(shell, std::move(*s), Now);
}

// The coach's commands and the grades fetch on the registered coach state.
std::expected<std::shared_ptr<coach::Coach>, std::string> coach_state(shell::Shell& shell) {
  auto c = shell.state<coach::Coach>();
  if (!c) return std::unexpected(std::string("coach state not registered"));
  return c;
}
template <runtime::Task<Answer> (*F)(std::shared_ptr<coach::Coach>, std::string), const char* Key>
std::expected<Body, std::string> on_coach_arg(shell::Shell& shell, const shell::Invoke& call) {
  // Follows the order of on_shell_app_arg, with the coach in place of the app state; the argument
  // is a string for each command routed here.
  auto value = argument<std::string>(call, Key);
  if (!value) return std::unexpected(value.error());
  auto c = coach_state(shell);
  if (!c) return std::unexpected(c.error());
  return ordered(F(std::move(*c), std::move(*value)));
}
// The awaited result is used as a plain value with no error branch, so this command does not fit
// on_coach_arg and has its own body and route lambda.
Body coach_saved_body(std::shared_ptr<coach::Coach> c, std::string match_id) {
  auto v = co_await coach::coach_saved(std::move(c), std::move(match_id));
  co_return json::OrderedJson(std::move(v));
}
Body coach_open_source_body(shell::Shell& shell, std::string url) {
  auto r = coach::coach_open_source(shell, url);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return json::OrderedJson(nullptr);
}
std::expected<Body, std::string> on_coach_ask(shell::Shell& shell, const shell::Invoke& call) {
  // Only the presence of "request" is checked here; its content goes to coach_ask as raw JSON. The
  // indexing at the end relies on this check, because the arguments are const and a missing key
  // cannot be added.
  if (!call.args.is_object() || !call.args.contains("request"))
    return std::unexpected(shell::argument_error(call.command, "request", "is missing"));
  // The event channel is found among the call's channels, not in its JSON arguments, though its
  // absence is reported in the same form as a missing argument.
  auto channel = call.channels.find("onEvent");
  if (channel == call.channels.end())
    return std::unexpected(shell::argument_error(call.command, "onEvent", "is missing"));
  auto c = coach_state(shell);
  if (!c) return std::unexpected(c.error());
  return ordered(coach::coach_ask(std::move(*c), call.args["request"], channel->second));
}
std::expected<Body, std::string> on_coach_save(shell::Shell& shell, const shell::Invoke& call) {
  auto match_id = argument<std::string>(call, "matchId");
  if (!match_id) return std::unexpected(match_id.error());
  // The arguments are known to be an object by now, since reading "matchId" fails for anything
  // else, so the key can be asked for directly.
  if (!call.args.contains("thread")) return std::unexpected(shell::argument_error(call.command, "thread", "is missing"));
  auto c = coach_state(shell);
  if (!c) return std::unexpected(c.error());
  return ordered(coach::coach_save(std::move(*c), std::move(*match_id), call.args["thread"]));
}
constexpr char kMatchId[] = "matchId";
constexpr char kThreadId[] = "threadId";
constexpr char kTurnId[] = "turnId";

constexpr char kProvider[] = "provider";
constexpr char kQuality[] = "quality";
constexpr char kRank[] = "rank";
constexpr char kUrl[] = "url";

// Every command, by exact name.
const std::array kRoutes = {
    Route{"win_action",
          [](shell::Shell& shell, const shell::Invoke& call) -> std::expected<Body, std::string> {
            auto action = argument<std::string>(call, "action");
            if (!action) return std::unexpected(action.error());
            auto app = app_state(shell);
            if (!app) return std::unexpected(app.error());
            // The window label is the one recorded on the call, not one the page passes as an
            // argument.
            return win_action_body(shell, call.window, std::move(*app), std::move(*action));
          }},
    Route{"view", on_app<view_body>},
    Route{"sign_in", on_shell_app_arg<std::string, sign_in, kProvider>},
    Route{"sign_in_cancel", on_app<sign_in_cancel>},
    Route{"sign_out", on_shell_app<sign_out>},
    Route{"refresh_account", on_shell_app<refresh_account>},
    Route{"refresh_state", on_app<refresh_state>},
    Route{"sync_now", on_app<sync_now>},
    Route{"set_setting",
          [](shell::Shell& shell, const shell::Invoke& call) -> std::expected<Body, std::string> {
            // The key is taken as any string at this point; argument checking covers its type, and
            // the name itself is left to set_setting.
            auto key = argument<std::string>(call, "key");
            if (!key) return std::unexpected(key.error());
            auto on = argument<bool>(call, "on");
            if (!on) return std::unexpected(on.error());
            auto app = app_state(shell);
            if (!app) return std::unexpected(app.error());
            return ordered(set_setting(shell, std::move(*app), std::move(*key), *on));
          }},
    Route{"set_quality", on_shell_app_arg<std::string, set_quality, kQuality>},
    Route{"set_rank_set", on_shell_app_arg<std::string, set_rank_set, kRank>},
    Route{"diagnostics", on_app<diagnostics>},
    Route{"open_site", on_shell_app_arg<std::optional<std::string>, open_site, kUrl>},
    Route{"art", on_shell_app_arg<std::string, art_body, kUrl>},
    Route{"update_view",
          [](shell::Shell& shell, const shell::Invoke&) -> std::expected<Body, std::string> {
            auto s = updater_state(shell);
            if (!s) return std::unexpected(s.error());
            return update_view_body(std::move(*s));
          }},
    Route{"update_now", on_update_click<true>},
    Route{"check_updates", on_update_click<false>},
    Route{"set_auto_update",
          [](shell::Shell& shell, const shell::Invoke& call) -> std::expected<Body, std::string> {
            auto on = argument<bool>(call, "on");
            if (!on) return std::unexpected(on.error());
            auto s = updater_state(shell);
            if (!s) return std::unexpected(s.error());
            return set_auto_update_body(shell, std::move(*s), *on);
          }},
    Route{"cs_view", prepare_cs_view},
    Route{"cs_import", prepare_cs_import},
    Route{"cs_hover", prepare_cs_hover},
    Route{"cs_counters", prepare_cs_counters},
    Route{"cs_best", prepare_cs_best},
    Route{"cs_card", prepare_cs_card},
    Route{"cs_visible", prepare_cs_visible},
    Route{"coach_ask", on_coach_ask},
    Route{"coach_cancel", on_coach_arg<coach::coach_cancel, kTurnId>},
    Route{"coach_chips", on_coach_arg<coach::coach_chips, kMatchId>},
    Route{"coach_threads", on_coach_arg<coach::coach_threads, kMatchId>},
    Route{"coach_thread", on_coach_arg<coach::coach_thread, kThreadId>},
    Route{"coach_delete", on_coach_arg<coach::coach_delete, kThreadId>},
    Route{"coach_save", on_coach_save},
    Route{"coach_saved",
          [](shell::Shell& shell, const shell::Invoke& call) -> std::expected<Body, std::string> {
            auto match_id = argument<std::string>(call, kMatchId);
            if (!match_id) return std::unexpected(match_id.error());
            auto c = coach_state(shell);
            if (!c) return std::unexpected(c.error());
            return coach_saved_body(std::move(*c), std::move(*match_id));
          }},
    Route{"coach_open_source",
          [](shell::Shell& shell, const shell::Invoke& call) -> std::expected<Body, std::string> {
            auto url = argument<std::string>(call, kUrl);
            if (!url) return std::unexpected(url.error());
            return coach_open_source_body(shell, std::move(*url));
          }},
    Route{"match_grades", on_coach_arg<coach::match_grades, kMatchId>},
    Route{"drills_view", drills_command},
    Route{"drills_start", drills_command},
    Route{"drills_seen", drills_command},
    Route{"drills_cancel", drills_command},
    Route{"drills_confirm_leave", drills_command},
    Route{"drills_owned", drills_command},
    Route{"play_clip", on_shell_app_arg<std::string, on_clip_peers<clips::play_clip>, kId>},
    Route{"show_clip", on_shell_app_arg<std::string, on_clip_peers<clips::show_clip>, kId>},
    Route{"clip_thumb", on_shell_app_arg<std::string, clip_thumb_body, kId>},
    Route{"delete_clip", on_clip_edit<on_clip_peers<clips::delete_clip>>},
    Route{"restore_clip", on_clip_edit<on_clip_peers<clips::restore_clip>>},
    Route{"cloud_clips", on_shell_app_arg<api::CloudQuery, cloud_clips_body, kQuery>},
    Route{"send_clip", on_shell_app_arg<std::string, on_clip_peers<clips::send_clip>, kId>},
};

// Has the same two member names as Route, which is what lets route_named and start_body work on
// either table as templates.
struct TextRoute {
  std::string_view name;
  std::expected<TextBody, std::string> (*prepare)(shell::Shell&, const shell::Invoke&);
};

const std::array kTextRoutes = {
    TextRoute{"list_clips", list_clips_body},
};

// The overload follows from the body's answer type: JSON values are passed on as values, and
// ready-made text goes through resolve_text without first becoming a JSON value.
void resolve(shell::Reply& reply, const json::OrderedJson& value) { reply.resolve(value); }
void resolve(shell::Reply& reply, const shell::JsonText& value) { reply.resolve_text(value); }

// Body and reply are by-value parameters, so the coroutine frame owns both until the command ends.
template <class Answered>
runtime::Task<void> answer(runtime::Task<Answered> body, std::shared_ptr<shell::Reply> reply) {
  // The result must exist before the try block to be read after it. Starting it as an error means
  // it never holds a default value that could pass for an answer.
  Answered result = std::unexpected(std::string("command failed"));
  try {
    result = co_await std::move(body);
  } catch (...) {
    // The call is answered whatever happens; the runtime logs the failure as a panic.
    reply->reject("command failed");
    throw;
  }
  if (result)
    resolve(*reply, *result);
  else
    reply->reject(std::move(result.error()));
}

// The route named by the call in `routes`; none when it names none there.
template <class Routes>
const typename Routes::value_type* route_named(const Routes& routes, std::string_view name) {
  // Compares whole names with regard to case, and the first match wins. The pointer returned
  // points into the table, so the table must outlive its use; both tables here are constants of
  // the program.
  for (const auto& r : routes)
    if (r.name == name) return &r;
  return nullptr;
}

// Prepares the call's body and runs it as its own task, or answers the argument error at once.
template <class Route>
void start_body(shell::Shell& shell, const Route& route, const shell::Invoke& call, std::shared_ptr<shell::Reply> reply) {
  auto body = route.prepare(shell, call);
  if (!body) {
    // A call may come without a reply, so each use of it is guarded; an argument error then has
    // nowhere to go.
    if (reply) reply->reject(std::move(body.error()));
    return;
  }
  // Only a call with a reply is run; without one the prepared task is dropped before it starts.
  // The task's name carries the command, for example "command sync_now".
  if (reply) runtime::spawn(shell.executor(), "command " + call.command, answer(std::move(*body), std::move(reply)));
}

}  // namespace

bool is_own_window(std::string_view label) {
  // The labels are compared whole, so "main2" does not count as "main".
  return label == "main" || label == "champselect" || label == "csoverlay";
}

bool writes_to_client(std::string_view command) {
  // Going by prefix covers a new cs_ or drills_ command without a list to maintain. It also takes
  // in those that only read, such as cs_view.
  return command.starts_with("cs_") || command.starts_with("drills_");
}

// The names are views of string literals, so they stay valid after the vector is gone. With the
// present tables the first is "win_action" and the last "list_clips".
std::vector<std::string_view> routed_commands() {
  std::vector<std::string_view> names;
  for (const auto& r : kRoutes) names.push_back(r.name);
  for (const auto& r : kTextRoutes) names.push_back(r.name);
  return names;
}

bool dispatch_command(shell::Shell& shell, shell::Invoke call) {
  const auto* route = route_named(kRoutes, call.command);
  // The text table is searched only when the first has no match, so a name present in both would
  // go to kRoutes.
  const auto* text_route = route ? nullptr : route_named(kTextRoutes, call.command);
  if (!route && !text_route) return false;
  auto reply = call.reply;
  // The window is checked before any argument is read, so a refused call does no work for its
  // command.
  if (writes_to_client(call.command) && !is_own_window(call.window)) {
    log::warn(log::kAppTarget, "command refused", {{"command", call.command}, {"window", call.window}});
    if (reply) reply->reject(kNotOwnWindow);
    // True even though the call was refused: the name exists and the call has been dealt with,
    // while false would have the shell answer that the command was not found.
    return true;
  }
  if (route) start_body(shell, *route, call, std::move(reply));
  else start_body(shell, *text_route, call, std::move(reply));
  return true;
}

}  // namespace tvl::app
