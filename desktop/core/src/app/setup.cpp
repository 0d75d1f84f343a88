#include "app/setup.hpp"

#include <cmath>
#include <filesystem>
#include <type_traits>

#include "app/assembly.hpp"
#include "app/entry.hpp"
#include "app/main_window.hpp"
#include "app/settings.hpp"
#include "app/tray.hpp"
#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "log/panic.hpp"
#include "platform/autostart.hpp"
#include "platform/system.hpp"
#include "runtime/locked.hpp"

namespace tvl::app {

namespace {

constexpr const char* kTarget = "tvl_desktop::app";

template <class Entry>
shell::MenuItem menu_item(const Entry& e) {
  if constexpr (std::is_same_v<Entry, shell::MenuItem>) {
    return e;
  } else {
    using K = shell::MenuItem::Kind;
    K kind = e.kind == Entry::Kind::Check ? K::Check : e.kind == Entry::Kind::Separator ? K::Separator : K::Item;
    return shell::MenuItem{kind, e.id, e.label, e.enabled, e.checked};
  }
}

// The tray icon with the menu of the settings; the tray module's handlers take over the items
// beyond opening the window and leaving.
std::expected<void, std::string> build_tray(shell::Shell& shell, const Settings& settings) {
  shell::TrayIcon icon;
  icon.id = "main";
  icon.tooltip = kProductName;
  icon.image = default_icon();
  if (icon.image.rgba.empty()) return std::unexpected(std::string("bundled icon"));
  for (const auto& e : tray_menu(settings.recording)) icon.menu.push_back(menu_item(e));
  shell::Shell* s = &shell;
  icon.on_menu = [s](std::string_view id) {
    if (id == "open") show_main_window(*s, ShowReason::Tray);
    if (id == "quit") s->exit(0);
  };
  icon.on_click = [s](const shell::TrayClick& click) {
    if (click.button == shell::TrayClick::Button::Left && !click.down) show_main_window(*s, ShowReason::Tray);
  };
  if (auto r = shell.set_tray(std::move(icon)); !r) return std::unexpected(shell::error_text(r.error()));
  return {};
}

}  // namespace

shell::Image default_icon() {
  // A dark rounded tile with the brand's cyan ring.
  shell::Image img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto* p = &img.rgba[(y * 32 + x) * 4];
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double d = std::sqrt(dx * dx + dy * dy);
      bool ring = d >= 8 && d <= 12;
      p[0] = ring ? 34 : 11;
      p[1] = ring ? 230 : 12;
      p[2] = ring ? 255 : 9;
      p[3] = 255;
    }
  }
  return img;
}

std::expected<void, std::string> setup(shell::Shell& shell, platform::System& system,
                                       const std::vector<std::string>& args) {
  // Data folder and log.
  auto data_dir = files::resolve_data_dir(system);
  if (!data_dir) return std::unexpected(data_dir.error());
  if (auto made = files::create_layout(*data_dir); !made) return std::unexpected(made.error());
  if (system.env("TVL_LOG") == "debug") log::set_file_level(log::Level::Debug);
  log::install_file_sink(*data_dir / "logs" / "tovrel-app.log");
  system.lower_priority();
  log::install_panic_hook();

  // [auth client, site API client, site-origin choice task, live-session channel]

  auto settings = std::make_shared<runtime::Locked<Settings>>(load_settings(*data_dir / "settings.json"));
  // [sync.json, clip-deletes.json, the first recording profile; App built, its last match seeded]
  // Until App holds them, the settings are the registered state the commands read.
  shell.manage(settings);

  if (auto tray = build_tray(shell, settings->get()); !tray) return tray;

  log::info(kTarget, "started", {{"version", kAppVersion}});

  // [account-and-home task, hardware report task]

  set_autostart(shell.autostart(), settings->with([](const Settings& s) { return s.autostart; }));

  std::error_code ec;
  bool to_tray = std::filesystem::exists(*data_dir / "updates" / "to-tray", ec);
  if (!to_tray && !has_tray_flag(args)) show_main_window(shell, ShowReason::Launch);

  // [tray status loop, sync loop, clip upload round, recording upload task]
  // [combos folder; drills and coach states registered; combo catalogue refresh, drills ticker]
  // [champion-select state registered; overlay follower, champion-select watcher]
  // [updater start-up]
  // [presence task; interrupted-recording job, post-game task, live-game recorder task]
  return {};
}

}  // namespace tvl::app
