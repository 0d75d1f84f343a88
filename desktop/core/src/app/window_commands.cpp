/*
 * Carries out what the main window's page asks for and answers with a value or an error text.
 * Commands that change the shared `App` finish the change first and then call `emit_changed`, so
 * that the page reads the new state. The three settings commands check their input, go through
 * `store_and_save`, and apply side effects only once the file is written. Signing in and out
 * combine the `Auth` object, the site's API and the cached account and home data, and their order
 * of steps matters.
 */
#include "app/window_commands.hpp"

#include <array>
#include <cstdio>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "app/account.hpp"
#include "app/art.hpp"
#include "app/main_window.hpp"
#include "app/task_peers.hpp"
#include "app/tray.hpp"
#include "auth/auth.hpp"
#include "embed/version.hpp"
#include "league/locate.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/link_opener.hpp"
#include "platform/registry.hpp"
#include "runtime/timeout.hpp"
#include "shell/shell.hpp"
#include "state/app.hpp"
#include "tasks/hardware.hpp"

namespace tvl::app {

namespace {

// Caps how long an unresponsive site can hold up `sign_out` before the local part goes ahead.
constexpr auto kSiteSignOutLimit = std::chrono::seconds(4);

Answer null_answer() { return json::Json(nullptr); }

// The shell's link opener in the terms the sign-in uses.
class ShellLinkOpener final : public platform::LinkOpener {
 public:
  explicit ShellLinkOpener(shell::Shell& shell) : shell_(shell) {}
  std::expected<void, std::string> open(std::string_view address) override {
    auto r = shell_.open_link(address);
    if (!r) return std::unexpected(shell::error_text(r.error()));
    return {};
  }
  // `Auth::sign_in` calls this with a two-second limit and starts waiting for the browser's
  // redirect only if it succeeds; an error ends the sign-in with this text as the reason.
  runtime::Task<std::expected<void, std::string>> open_and_check(std::string address, runtime::Duration limit) override {
    auto r = co_await shell_.open_link_checked(std::move(address), limit);
    // The opener's own reason (no browser found) is the text the member reads.
    if (!r && r.error().kind == shell::ShellError::Kind::Failed && !r.error().detail.empty())
      co_return std::unexpected(r.error().detail);
    if (!r) co_return std::unexpected(shell::error_text(r.error()));
    co_return std::expected<void, std::string>{};
  }

 private:
  shell::Shell& shell_;
};

// Tells the site first, while the member's token is still good; without a token there is nothing
// to tell.
runtime::Task<void> site_sign_out_step(state::App& app) {
  // The outcome is logged and not returned, so a failure here cannot stop the local sign-out.
  auto r = co_await app.api->site_sign_out();
  if (!r && r.error().kind == api::ApiError::Kind::SignedOut) co_return;
  if (r)
    log::info(log::kAppTarget, "site sign-out done");
  else
    log::warn(log::kAppTarget, "site sign-out failed, signing out locally", {{"error", api::api_error_display(r.error())}});
}

OrderedAnswer refresh_answer(const api::RefreshState& s) { return json::encode(s); }

// The switches a page may flip, by their key in settings.json.
constexpr std::array<std::pair<std::string_view, bool state::Settings::*>, 10> kSwitches{{
    {"recording", &state::Settings::recording},
    {"closeToTray", &state::Settings::closeToTray},
    {"autoClips", &state::Settings::autoClips},
    {"deleteAfterUpload", &state::Settings::deleteAfterUpload},
    {"autostart", &state::Settings::autostart},
    {"discordPresence", &state::Settings::discordPresence},
    {"experimentalChampBuild", &state::Settings::experimentalChampBuild},
    {"autoRunes", &state::Settings::autoRunes},
    {"pushClient", &state::Settings::pushClient},
    {"gradeNotice", &state::Settings::gradeNotice},
}};

// Stores one member and saves the settings. When the file was not written the member goes back to
// what it was (unless another change came in between), so the page, which flips its control back
// on the failure, and memory agree.
template <class T>
runtime::Task<Answer> store_and_save(shell::Shell& shell, std::shared_ptr<state::App> app, T state::Settings::* member,
                                     T value) {
  // The old value is taken and the new one stored in a single `with` call, so no other change can
  // fall between the two. `value` is kept for the comparison after a failed save.
  T before = app->settings.with([&](state::Settings& s) { return std::exchange(s.*member, value); });
  // The task is made before it is awaited: g++ 12 destroys a lambda temporary of an awaited
  // expression twice.
  auto save = runtime::blocking([app] { return save_settings(app->settings_file(), app->settings); });
  auto saved = co_await std::move(save);
  if (saved) co_return null_answer();
  // Say "auto" was replaced by "off" and the save failed: if the member still reads "off" it
  // returns to "auto", but if another command has stored "720p30" meanwhile, that stays.
  app->settings.with([&](state::Settings& s) {
    if (s.*member == value) s.*member = before;
  });
  // The callers return early on a failed save and never reach their own `emit_changed`, so the
  // restored value is announced here.
  emit_changed(shell);
  co_return std::unexpected(std::string(state::kSettingsNotSaved));
}

}  // namespace

json::OrderedJson view(state::App& app) { return json::encode(main_view(app)); }

runtime::Task<Answer> sign_in(shell::Shell& shell, std::shared_ptr<state::App> app, std::string provider) {
  std::optional<auth::Provider> chosen;
  if (provider == "google") chosen = auth::Provider::Google;
  if (provider == "discord") chosen = auth::Provider::Discord;
  // An unknown provider is turned away before a browser is opened.
  if (!chosen) co_return std::unexpected(std::string(kUnknownProvider));
  ShellLinkOpener opener(shell);
  // The opener is a local of this coroutine and so stays valid for the whole wait, which can last
  // minutes while the member is in the browser.
  auto r = co_await app->auth->sign_in(*chosen, opener);
  if (!r) co_return std::unexpected(r.error().text());
  log::info(log::kAppTarget, "signed in", {{"provider", provider}});
  (void)co_await load_me(*app);
  // Account and home data are loaded before the window is shown and the change announced, so the
  // page can draw them at once. By now the sign-in itself has succeeded and its token is stored,
  // so a failed account load does not turn the answer into an error.
  co_await load_home(*app);
  app->sync_wake.notify();
  show_main_window(shell, ShowReason::SignIn);
  emit_changed(shell);
  co_return null_answer();
}

runtime::Task<Answer> sign_in_cancel(std::shared_ptr<state::App> app) {
  // The waiting `sign_in` command returns its own cancelled error; this one answers null whether
  // or not a sign-in was under way.
  app->auth->cancel_sign_in();
  co_return null_answer();
}

runtime::Task<Answer> sign_out(shell::Shell& shell, std::shared_ptr<state::App> app) {
  // False means the limit passed first. Either way the local sign-out below still runs.
  bool done = co_await runtime::with_timeout(*app->clock, kSiteSignOutLimit, site_sign_out_step(*app));
  if (!done) log::warn(log::kAppTarget, "site sign-out timed out, signing out locally");
  // Must come after the site call, because it drops the session whose access token that call
  // relies on.
  co_await app->auth->sign_out();
  // Clears the cached account and home data before the change is announced, so the page does not
  // go on showing the previous member's.
  app->account.set(state::Account{});
  app->home_data.set(std::nullopt);
  app->home_load.set(state::HomeLoad{});
  emit_changed(shell);
  // The token could not be deleted: the run treats the member as signed out, but the page is told
  // so the member can try again.
  if (app->sign_out_mark->marked()) co_return std::unexpected(std::string(kSignOutIncomplete));
  co_return null_answer();
}

runtime::Task<Answer> refresh_account(shell::Shell& shell, std::shared_ptr<state::App> app) {
  // The error is held back until the home data has been loaded and the change announced, so a
  // failed account load does not keep the rest from refreshing.
  auto me = co_await load_me(*app);
  co_await load_home(*app);
  emit_changed(shell);
  if (!me) co_return std::unexpected(api::api_error_display(me.error()));
  co_return null_answer();
}

runtime::Task<OrderedAnswer> refresh_state(std::shared_ptr<state::App> app) {
  auto r = co_await app->api->refresh(false);
  // A 404 is answered as an idle state with the other fields empty; other errors reach the page as
  // text.
  if (!r && r.error() == api::ApiError::http(404)) co_return refresh_answer({"idle", {}, {}});
  if (!r) co_return std::unexpected(api::api_error_display(r.error()));
  co_return refresh_answer(*r);
}

runtime::Task<OrderedAnswer> sync_now(std::shared_ptr<state::App> app) {
  // Here a 404 counts as "running", where `refresh_state` reads the same status as "idle".
  auto r = co_await app->api->refresh(true);
  api::RefreshState state;
  if (!r && r.error() == api::ApiError::http(404))
    state.state = "running";
  else if (!r)
    co_return std::unexpected(api::api_error_display(r.error()));
  else
    state = *r;
  // Wakes the sync when a refresh is running, including the 404 case above; any other state leaves
  // it to its own timing.
  if (state.state == "running") app->sync_wake.notify();
  co_return refresh_answer(state);
}

runtime::Task<Answer> set_setting(shell::Shell& shell, std::shared_ptr<state::App> app, std::string key, bool on) {
  // Stays null unless the key matches an entry of `kSwitches` exactly, so a page cannot reach
  // settings outside that table, such as `recordQuality`, through this command.
  bool state::Settings::* member = nullptr;
  for (const auto& [name, m] : kSwitches)
    if (name == key) member = m;
  if (!member) co_return std::unexpected(std::string(kUnknownSetting));
  auto saved = co_await store_and_save(shell, app, member, on);
  if (!saved) co_return saved;
  // Reached only after a successful save, so neither the presence nor the system's autostart entry
  // follows a choice that was rolled back.
  if (key == "discordPresence") app->live_session.announce();
  if (key == "autostart") state::set_autostart(shell.autostart(), on);
  emit_changed(shell);
  co_return null_answer();
}

runtime::Task<Answer> set_quality(shell::Shell& shell, std::shared_ptr<state::App> app, std::string quality) {
  // Checked before anything is stored, so this command cannot put an unknown quality into the
  // settings file.
  if (quality != "auto" && quality != "720p30" && quality != "540p30" && quality != "off")
    co_return std::unexpected(std::string(kUnknownQuality));
  auto saved = co_await store_and_save(shell, app, &state::Settings::recordQuality, std::move(quality));
  if (!saved) co_return saved;
  // Runs after the new quality is in the settings, which `profile_peers` lends it, and before the
  // announcement, so the page reads the refreshed label.
  tasks::refresh_encoder_label(profile_peers(app));
  emit_changed(shell);
  co_return null_answer();
}

runtime::Task<Answer> set_rank_set(shell::Shell& shell, std::shared_ptr<state::App> app, std::string rank) {
  // Empty is a valid choice here beside the three names, and is stored like them.
  if (!rank.empty() && rank != "platinum" && rank != "emerald" && rank != "diamond")
    co_return std::unexpected(std::string(kUnknownRankSet));
  auto saved = co_await store_and_save(shell, app, &state::Settings::rankSet, std::move(rank));
  if (!saved) co_return saved;
  emit_changed(shell);
  co_return null_answer();
}

std::string diagnostics_text(state::App& app) {
  // Status and hardware are each read once into a local, so the lines drawn from one of them
  // describe the same moment even if a task updates it meanwhile.
  auto status = app.status.get();
  auto hw = app.hardware.get();
  std::vector<std::string> lines;
  lines.push_back(std::string(kProduct) + " " + embed::kAppVersion);
  lines.push_back("Windows: " + state::windows_version(app.registry.get()));
  lines.push_back("cliente: " + status.client);
  lines.push_back("gravação: " + capture::status_text(status.rec) + " (" + status.encoder + ")");
  // Without a locator the default folder stands in, and the client search heading further down has
  // no lines under it.
  lines.push_back("pasta do League: " + (app.locator ? app.locator->league_folder() : std::string(league::kDefaultFolder)));
  std::string gpus = "gpus: ";
  for (std::size_t i = 0; i < hw.gpus.size(); ++i) {
    const auto& g = hw.gpus[i];
    if (i) gpus += ", ";
    // A card without H.264 reads as its name followed by "[label sem encoder]"; one with it shows
    // the label alone.
    gpus += g.name + " [" + std::string(capture::encoder_label(g.vendor)) + (g.h264 ? "" : " sem encoder") + "]";
  }
  lines.push_back(gpus);
  char ram[32];
  // One decimal is kept, so 15.87 prints as 15.9. `snprintf` cuts off text that would not fit the
  // buffer.
  std::snprintf(ram, sizeof ram, "%.1f", hw.ram_gb);
  lines.push_back("cpu " + std::to_string(hw.cpu_threads) + " threads · ram " + ram + " GB · monitor (" +
                  std::to_string(hw.monitor.width) + ", " + std::to_string(hw.monitor.height) + ", " +
                  std::to_string(hw.monitor.refresh_hz) + ")");
  lines.push_back("busca do cliente:");
  if (app.locator)
    for (const auto& line : app.locator->client_search_lines()) lines.push_back("  " + line);
  std::string text;
  // The break goes before every line but the first, so the text has no trailing newline.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

runtime::Task<Answer> diagnostics(std::shared_ptr<state::App> app) {
  auto text = diagnostics_text(*app);
  // The log receives the same text as the page, so a pasted diagnostic can be matched with its log
  // entry.
  log::info(log::kAppTarget, "diagnostic copied", {{"diagnostic", text}});
  co_return json::Json(text);
}

runtime::Task<Answer> open_site(shell::Shell& shell, std::shared_ptr<state::App> app, std::optional<std::string> url) {
  auto chosen = app->api->site_origin();
  // The page's address is used only if `is_site_link` accepts it; a missing or foreign one opens
  // the site's own address instead of failing. The test for a missing `url` has to come first, as
  // the check dereferences it.
  std::string target = url && is_site_link(*url, app->api->origins(), chosen) ? *url : chosen;
  auto r = shell.open_link(target);
  if (!r) co_return std::unexpected(shell::error_text(r.error()));
  co_return null_answer();
}

runtime::Task<Answer> art_command(std::shared_ptr<state::App> app, std::string url) {
  auto api = app->api;
  // Captures its own copy of the API handle, since the function is moved into `art` and should not
  // depend on a local of this coroutine.
  ArtFetch fetch = [api](std::string address) { return fetch_art(*api, std::move(address)); };
  auto r = co_await art(std::move(fetch), app->art_dir(), std::move(url));
  if (!r) co_return std::unexpected(r.error());
  co_return json::Json(*r);
}

}  // namespace tvl::app
