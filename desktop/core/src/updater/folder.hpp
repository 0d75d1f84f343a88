#pragma once
// The files of the updater's folder (`updates` in the data folder): their records, exact formats
// and the small blocking operations on them. Nothing here logs; callers decide.
//
// Every JSON file is written by replace-by-rename (indented by two spaces, keys in declared
// order, no final line break, through "<name>.tmp") and read strictly: every listed key is
// required, a file that does not read is absent and stays where it is.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/store_error.hpp"
#include "json/record.hpp"

namespace tvl::updater {

namespace fs = std::filesystem;

// What the applier is told to do.
struct Plan {
  std::uint32_t pid = 0;            // the application that is to end
  std::string installer;            // the package to run; must lie in the plan's own folder
  std::string app;                  // the application's executable, started again afterwards
  std::vector<std::string> args;    // its own arguments, given again
  std::string from;
  std::string to;
  std::string result;               // where the outcome goes: last-install.json beside the plan
  std::string installer_sha256;     // lower-case hex of the package bytes the program verified
  bool operator==(const Plan&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("pid", &Plan::pid),       json::field("installer", &Plan::installer),
                      json::field("app", &Plan::app),       json::field("args", &Plan::args),
                      json::field("from", &Plan::from),     json::field("to", &Plan::to),
                      json::field("result", &Plan::result), json::field("installerSha256", &Plan::installer_sha256)};
  }
};

// How the application ended before the install.
enum class Closed { ByItself, Ended, StillRunning };
inline constexpr std::array<std::pair<Closed, const char*>, 3> json_enum_names(Closed) {
  return {{{Closed::ByItself, "byItself"}, {Closed::Ended, "ended"}, {Closed::StillRunning, "stillRunning"}}};
}
// "ByItself", "Ended", "StillRunning".
const char* closed_log_text(Closed c);

// How the installer run ended.
struct Installer {
  enum class Kind { Exit, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  std::int32_t code = 0;  // Exit only
  bool operator==(const Installer&) const = default;
};
// "Exit(3)", "TimedOut", "NotStarted".
std::string installer_log_text(const Installer& i);

struct Outcome {
  std::string from;
  std::string to;
  Closed closed = Closed::ByItself;
  std::uint64_t closed_ms = 0;
  Installer installer;
  std::uint64_t install_ms = 0;
  bool app_back = false;
  std::uint64_t at = 0;
  bool operator==(const Outcome&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("from", &Outcome::from),           json::field("to", &Outcome::to),
                      json::field("closed", &Outcome::closed),       json::field("closedMs", &Outcome::closed_ms),
                      json::field("installer", &Outcome::installer), json::field("installMs", &Outcome::install_ms),
                      json::field("appBack", &Outcome::app_back),    json::field("at", &Outcome::at)};
  }
};

struct Pending {
  std::string version;
  json::Json manifest;  // the release manifest the package came from, kept whole
  std::string file;     // the package's file name inside the folder
  bool operator==(const Pending&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &Pending::version), json::field("manifest", &Pending::manifest),
                      json::field("file", &Pending::file)};
  }
};

struct Failed {
  std::string version;
  std::uint64_t at = 0;
  bool operator==(const Failed&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &Failed::version), json::field("at", &Failed::at)};
  }
};

struct Prefs {
  bool auto_update = true;
  static constexpr auto json_fields() { return std::tuple{json::field_or_default("autoUpdate", &Prefs::auto_update)}; }
};

// A pending record with its package file (not verified yet).
struct KeptPackage {
  Pending pending;
  fs::path file;
};

inline constexpr const char* kPlanFile = "apply-plan.json";
inline constexpr const char* kLastInstallFile = "last-install.json";
inline constexpr const char* kApplierCopy = "apply-update.exe";

using WriteResult = std::expected<void, files::StoreError>;

// The updates folder `dir`, made when missing (with its parents): private like the other folders
// of the data folder, a real folder of this user that no one else may enter.
WriteResult make_updates_folder(const fs::path& dir);

// The replace-by-rename write of one record's JSON text, in a folder made by `make_updates_folder`.
WriteResult write_record_text(const fs::path& target, const std::string& text);

WriteResult write_plan(const fs::path& target, const Plan& plan);
std::optional<Plan> read_plan(const fs::path& path);
// The outcome's exact text, as the applier writes it.
std::string outcome_text(const Outcome& o);
std::optional<Outcome> read_outcome(const fs::path& path);

std::optional<Outcome> take_last_install(const fs::path& dir, std::string_view running);
std::optional<Failed> load_failed(const fs::path& dir, std::string_view running);

WriteResult save_prefs(const fs::path& dir, const Prefs& prefs);
Prefs load_prefs(const fs::path& dir);

void mark_to_tray(const fs::path& dir);
bool take_to_tray(const fs::path& dir);

// "Tovrel-App-<version>-setup.exe"; none unless the version has the safe form (`valid_version`).
std::optional<std::string> package_name(std::string_view version);
std::optional<fs::path> package_path(const fs::path& dir, std::string_view version);
// Whether a file name has the package form for some safe version.
bool is_package_name(std::string_view name);

// The name a package is downloaded to before it is verified and kept ("<package name>.part").
std::optional<fs::path> package_part_path(const fs::path& dir, std::string_view version);
// Deletes the downloads an earlier run left unfinished (killed mid-download): no download of
// this run has started yet when it is called.
void remove_unfinished_downloads(const fs::path& dir);
// Keeps the verified package file `verified` (in `dir`) as the package of `version`, with its
// record `pending.json`; the other packages of the folder go.
WriteResult keep_package(const fs::path& dir, const std::string& version, const json::Json& manifest,
                         const fs::path& verified);
void discard_pending(const fs::path& dir);
std::optional<Pending> read_pending(const fs::path& path);
// The pending package when it is newer than the running version, its `file` is the package name
// of its version and that file is there; an older or equal one is discarded.
std::optional<KeptPackage> load_pending(const fs::path& dir, std::string_view running);
bool drop_installed_pending(const fs::path& dir, std::string_view running);

}  // namespace tvl::updater

namespace tvl::json {
template <>
struct Codec<updater::Installer> {
  static bool read(const Json& j, updater::Installer& out, std::string& err, std::string_view path);
  static OrderedJson write(const updater::Installer& v);
};
}  // namespace tvl::json
