/*
 * Keeps the tray in step with the recording state and turns clicks on it into actions. `tray_icon`
 * builds the icon and its handlers once; after that `tray_status_loop` runs `tray_status_pass`
 * every period, which reads the settings and status and updates the platform's tray when the
 * result differs from the last one published. `TrayState` joins the two sides: the pass and the
 * menu handler both write the pause check, and it must match what the platform shows because a
 * click flips it.
 */
#include "app/tray.hpp"

#include <algorithm>
#include <cmath>

#include "api/api.hpp"
#include "state/activity.hpp"
#include "state/app.hpp"
#include "shell/shell.hpp"
#include "app/main_window.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"

namespace tvl::app {

std::vector<shell::MenuItem> tray_menu(bool recording) {
  using K = shell::MenuItem::Kind;
  // The ids tie the entries to code: `tray_menu_handler` acts on "open", "site", "rec" and "quit",
  // while `tray_status_pass` rewrites the text of "status" and the check of "rec". Renaming one
  // here means renaming it there.
  return {
      {K::Item, "open", "Abrir Tovrel", true, false},
      {K::Item, "status", std::string(kProduct), false, false},
      {K::Separator, "", "", true, false},
      {K::Item, "site", "Ver no site", true, false},
      {K::Check, "rec", "Pausar gravação", true, !recording},
      {K::Separator, "", "", true, false},
      {K::Item, "quit", "Sair", true, false},
  };
}

TrayWord status_word(const state::Status& s, bool recording) {
  // Capturing is tested before the game phase and the setting, so a capture still under way shows
  // as recording even if `recording` has just been switched off.
  if (std::holds_alternative<state::rec::Capturing>(s.rec)) return {"Gravando · Em jogo", true};
  if (state::in_game_phase(s.client)) return {recording ? "Em jogo" : "Em jogo · gravação pausada", false};
  return {std::string(kProduct), false};
}

std::string tray_tooltip(std::string_view word) {
  if (word == kProduct) return std::string(kProduct);
  return std::string(kProduct) + " · " + std::string(word);
}

shell::Image recording_icon(const shell::Image& icon, bool mark) {
  shell::Image out = icon;
  if (!mark || icon.width == 0 || icon.height == 0) return out;
  const float w = static_cast<float>(icon.width);
  const float h = static_cast<float>(icon.height);
  // The radius is 22% of the shorter side but at least 3 pixels. A 32x32 icon gets 7.04 and a
  // centre at 23.96 on both axes; an 8x8 icon would get 1.76 and is raised to 3.
  const float r = std::max(0.22f * std::min(w, h), 3.0f);
  const float cx = w - r - 1.0f;
  const float cy = h - r - 1.0f;
  // Four bytes per pixel, so 16x16 needs 1024. A shorter buffer is returned unchanged, because the
  // loop below would write past its end.
  const std::size_t needed = std::size_t{icon.width} * icon.height * 4;
  if (out.rgba.size() < needed) return out;
  for (std::uint32_t i = 0; i < icon.height; ++i) {
    for (std::uint32_t j = 0; j < icon.width; ++j) {
      // Distances are measured from the pixel's middle, hence the half. In a 32x32 icon, column 31
      // at the height of the centre lies 7.54 away: outside the dot's 7.04 but within the ring,
      // which ends at 8.54.
      float dx = static_cast<float>(j) + 0.5f - cx;
      float dy = static_cast<float>(i) + 0.5f - cy;
      float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &out.rgba[(std::size_t{i} * icon.width + j) * 4];
      if (d <= r) {
        p[0] = 230, p[1] = 40, p[2] = 50, p[3] = 255;
      } else if (d <= r + 1.5f) {
        p[0] = 11, p[1] = 12, p[2] = 9, p[3] = 255;
      }
    }
  }
  return out;
}

shell::TrayIcon tray_icon(shell::Shell& shell, std::shared_ptr<state::App> app, std::shared_ptr<TrayState> tray,
                          shell::Image image) {
  bool recording = app->settings.with([](const state::Settings& s) { return s.recording; });
  // Starts from the same reading of the setting as the menu below, so the first click flips the
  // flag from the state the user sees.
  tray->rec_checked.set(!recording);
  shell::TrayIcon icon;
  icon.id = std::string(kTrayId);
  icon.tooltip = std::string(kProduct);
  icon.image = std::move(image);
  icon.menu = tray_menu(recording);
  // The handler shares ownership of `app` and `tray`, but holds the shell by reference, so the
  // shell must outlive the icon.
  icon.on_menu = [&shell, app, tray](std::string_view id) { tray_menu_handler(shell, *app, *tray, id); };
  icon.on_click = [&shell](const shell::TrayClick& click) { tray_icon_handler(shell, click); };
  return icon;
}

void tray_menu_handler(shell::Shell& shell, state::App& app, TrayState& tray, std::string_view id) {
  if (id == "rec") {
    // The check item toggles itself before the handler runs; checked means paused.
    bool checked = tray.rec_checked.with([](bool& c) { return c = !c; });
    // With recording on the flag is false; a click makes it true and `recording` becomes false.
    // Memory changes before the save, which writes the settings from memory.
    app.settings.with([&](state::Settings& s) { s.recording = !checked; });
    (void)save_settings(app.settings_file(), app.settings);
    emit_changed(shell);
  } else if (id == "open") {
    show_main_window(shell, ShowReason::Tray);
  } else if (id == "site") {
    // The last match wins if there is one; otherwise the link is the site's own address.
    auto target = app.last_match.get();
    if (!target) target = app.api ? app.api->site_origin() : std::string();
    (void)shell.open_link(*target);
  } else if (id == "quit") {
    shell.exit(0);
  }
}

void tray_icon_handler(shell::Shell& shell, const shell::TrayClick& click) {
  if (click.button == shell::TrayClick::Button::Left && !click.down) show_main_window(shell, ShowReason::Tray);
}

void tray_status_pass(state::App& app, TrayState& tray, shell::Tray* target, const std::optional<shell::Image>& icon) {
  bool recording = app.settings.with([](const state::Settings& s) { return s.recording; });
  auto now = app.status.with([&](const state::Status& s) { return status_word(s, recording); });
  // The first pass has nothing published and goes on; later ones stop here while word and mark
  // stay the same, which spares the platform needless tray calls.
  if (tray.published && *tray.published == now) return;
  if (target) {
    target->set_item_label("status", now.word);
    target->set_item_checked("rec", !recording);
    // Follows the check just sent to the platform, so the handler's next flip starts from the
    // right side.
    tray.rec_checked.set(!recording);
    if (icon) {
      // The image is redrawn only when the dot appears or goes, or on the first pass. Going from
      // "Em jogo" to its paused form changes just the texts.
      if (!tray.published || tray.published->mark != now.mark) target->set_image(recording_icon(*icon, now.mark));
      target->set_tooltip(tray_tooltip(now.word));
    }
  }
  tray.published = std::move(now);
}

runtime::Task<void> tray_status_loop(std::function<shell::Tray*()> target, std::shared_ptr<state::App> app,
                                     std::shared_ptr<TrayState> tray, std::optional<shell::Image> icon) {
  runtime::Periodic every{.target = std::string(log::kAppTarget), .failed = "tray status pass failed",
                          .period = kTrayPeriod};
  // The lambda borrows this coroutine's parameters by reference, which holds because the coroutine
  // stays suspended, with its frame alive, until the loop ends. `target` is asked again in each
  // pass, and a null tray is passed on as it is.
  auto loop = runtime::run_periodic(*app->clock, std::move(every), [&]() -> runtime::Task<void> {
    tray_status_pass(*app, *tray, target(), icon);
    co_return;
  });
  co_await std::move(loop);
}

}  // namespace tvl::app
