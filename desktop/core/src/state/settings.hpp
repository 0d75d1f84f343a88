#pragma once
// The member's switches, kept in settings.json in the data folder and written whole after each
// change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <tuple>

#include "files/store_error.hpp"
#include "json/record.hpp"
#include "runtime/locked.hpp"

namespace tvl::platform {
class Autostart;
class System;
}  // namespace tvl::platform

namespace tvl::state {

// Loaded at start; the switches change by `set_setting` (the recording one by the tray too), the
// quality by `set_quality` and the rank set by `set_rank_set`; the rest come from the file only.
struct Settings {
  bool recording = true;                // record the member's games
  std::uint32_t segmentBudgetGb = 8;    // disk the recordings' footage may take; the oldest goes past it
  bool closeToTray = true;              // closing the main window keeps the program in the tray
  bool autoClips = true;                // clips and recordings are uploaded without asking
  bool deleteAfterUpload = true;        // a clip's file goes once the site holds it
  std::uint32_t clipKeepDays = 7;       // days a clip stays on disk (0 counts as 1)
  std::string recordQuality = "auto";   // "auto" or a fixed recording profile
  bool autostart = true;                // start at login
  bool discordPresence = true;          // show the game in Discord
  bool experimentalChampBuild = false;  // the champion-select assistant and its panel
  bool autoRunes = false;               // import the suggested runes without a click
  bool pushClient = true;               // open the panel beside the client
  std::string rankSet;                  // the rank whose data the assistant reads; empty: the member's own
  bool gradeNotice = true;              // tell when a game's grades arrive

  bool operator==(const Settings&) const = default;

  static constexpr auto json_fields() {
    using json::field_or_default;
    return std::tuple{
        field_or_default("recording", &Settings::recording),
        field_or_default("segmentBudgetGb", &Settings::segmentBudgetGb),
        field_or_default("closeToTray", &Settings::closeToTray),
        field_or_default("autoClips", &Settings::autoClips),
        field_or_default("deleteAfterUpload", &Settings::deleteAfterUpload),
        field_or_default("clipKeepDays", &Settings::clipKeepDays),
        field_or_default("recordQuality", &Settings::recordQuality),
        field_or_default("autostart", &Settings::autostart),
        field_or_default("discordPresence", &Settings::discordPresence),
        field_or_default("experimentalChampBuild", &Settings::experimentalChampBuild),
        field_or_default("autoRunes", &Settings::autoRunes),
        field_or_default("pushClient", &Settings::pushClient),
        field_or_default("rankSet", &Settings::rankSet),
        field_or_default("gradeNotice", &Settings::gradeNotice),
    };
  }
};

// The settings in the file, or all defaults when it is missing, unreadable or invalid in any way
// (wrong type, negative or fractional number, null, a key given twice, text after the object).
Settings load_settings(const std::filesystem::path& file);

// The file form: every key in the order of `json_fields`, indented by two spaces, no final line
// break.
std::string settings_text(const Settings& s);

// Copies the settings and replaces the file with them, serialised with every other save of the
// file. On failure logs the warning "settings not saved" (the commands answer that text); memory
// keeps the values.
std::expected<void, files::StoreError> save_settings(const std::filesystem::path& file,
                                                      const runtime::Locked<Settings>& settings);

inline constexpr const char* kSettingsNotSaved = "settings not saved";

// Turns the start-at-login entry on or off; a failure logs "autostart not changed".
void set_autostart(platform::Autostart& autostart, bool on);

}  // namespace tvl::state
