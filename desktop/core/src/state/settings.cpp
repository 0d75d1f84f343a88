/*
 * Turns the switches into JSON text and back and applies the start-at-login one. Loading has no
 * error result: whatever fails gives a full set of defaults. Saving hands back its error as well
 * as logging it.
 */
#include "state/settings.hpp"

#include "files/atomic.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/autostart.hpp"
#include "platform/system.hpp"

namespace tvl::state {

Settings load_settings(const std::filesystem::path& file) {
  auto text = files::read_state(file);
  if (!text) return Settings{};
  auto s = json::decode_text<Settings>(*text);
  return s ? *s : Settings{};
}

std::string settings_text(const Settings& s) { return json::write_pretty(json::encode(s)); }

std::expected<void, files::StoreError> save_settings(const std::filesystem::path& file,
                                                      const runtime::Locked<Settings>& settings) {
  // The callback reads the settings when `files::save` calls it, so a save that had to wait writes
  // the values of that moment.
  auto r = files::save(file, [&] { return settings_text(settings.get()); });
  if (!r) {
    log::warn(log::kAppTarget, kSettingsNotSaved, {{"error", r.error()}});
    // Moves the error out, so the warning above has to read it first.
    return std::unexpected(files::StoreError{files::StoreError::Kind::Io, std::move(r.error())});
  }
  return {};
}

void set_autostart(platform::Autostart& autostart, bool on) {
  auto r = on ? autostart.enable() : autostart.disable();
  if (!r) log::warn(log::kAppTarget, "autostart not changed", {{"error", r.error()}, {"on", on}});
}

}  // namespace tvl::state
