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

struct Settings {
  bool recording = true;
  std::uint32_t segmentBudgetGb = 8;
  bool closeToTray = true;
  bool autoClips = true;
  bool deleteAfterUpload = true;
  std::uint32_t clipKeepDays = 7;
  std::string recordQuality = "auto";
  bool autostart = true;
  bool discordPresence = true;
  bool experimentalChampBuild = false;
  bool autoRunes = false;
  bool pushClient = true;
  std::string rankSet;
  bool gradeNotice = true;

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

// The file form: the fourteen keys in order, indented by two spaces, no final line break.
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
