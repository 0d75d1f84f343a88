/*
 * Keeps the files through which an update's state passes between runs of the program and the
 * update applier. The records written here go through write_record_text, which makes the folder
 * first; they come back through read_record, where a failure of any kind is an empty optional.
 * keep_package puts a verified package under its final name and writes the pending record, which
 * load_pending returns later or drop_installed_pending clears once that version runs.
 * take_last_install turns an outcome for another version than the running one into the record
 * load_failed reads.
 */
#include "updater/folder.hpp"

#include <fstream>
#include <system_error>

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "text/utf8.hpp"
#include "updater/version.hpp"

namespace tvl::updater {

namespace {

constexpr const char* kPrefsFile = "prefs.json";
constexpr const char* kPendingFile = "pending.json";
constexpr const char* kFailedFile = "failed-install.json";
constexpr const char* kToTrayFile = "to-tray";
constexpr std::string_view kPackagePrefix = "Tovrel-App-";
constexpr std::string_view kPackageSuffix = "-setup.exe";
constexpr std::string_view kPartSuffix = ".part";

files::StoreError io_error(std::string detail) { return {files::StoreError::Kind::Io, std::move(detail)}; }

template <class T>
WriteResult write_record(const fs::path& target, const T& record) {
  return write_record_text(target, json::write_pretty(json::encode(record)));
}

template <class T>
std::optional<T> read_record(const fs::path& path) {
  auto text = files::read_state(path);
  if (!text) return std::nullopt;
  auto r = json::decode_text<T>(*text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The error code overload keeps a failed deletion from throwing; callers are not told, so none may
// count on the file being gone.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

const char* closed_log_text(Closed c) {
  switch (c) {
    case Closed::ByItself: return "ByItself";
    case Closed::Ended: return "Ended";
    case Closed::StillRunning: return "StillRunning";
  }
  return "ByItself";
}

std::string installer_log_text(const Installer& i) {
  switch (i.kind) {
    case Installer::Kind::Exit: return "Exit(" + std::to_string(i.code) + ")";
    case Installer::Kind::TimedOut: return "TimedOut";
    case Installer::Kind::NotStarted: return "NotStarted";
  }
  return "NotStarted";
}

WriteResult make_updates_folder(const fs::path& dir) {
  if (auto ec = files::make_private_folders(dir.parent_path())) return std::unexpected(io_error(ec.message()));
  if (auto ok = files::ensure_own_private_folder(dir); !ok) return std::unexpected(io_error(ok.error()));
  return {};
}

WriteResult write_record_text(const fs::path& target, const std::string& text) {
  if (auto made = make_updates_folder(target.parent_path()); !made) return made;
  auto r = files::replace(target, files::tmp_path(target), text);
  if (!r) return std::unexpected(io_error(r.error()));
  return {};
}

WriteResult write_plan(const fs::path& target, const Plan& plan) {
  // JSON text has to be UTF-8 and a path need not be, so bad paths are refused before a folder or
  // file is touched.
  bool paths_ok = text::is_valid_utf8(plan.installer) && text::is_valid_utf8(plan.app) &&
                  text::is_valid_utf8(plan.result);
  if (!paths_ok) return std::unexpected(files::StoreError{files::StoreError::Kind::InvalidPath, {}});
  return write_record(target, plan);
}

std::optional<Plan> read_plan(const fs::path& path) { return read_record<Plan>(path); }

std::string outcome_text(const Outcome& o) { return json::write_pretty(json::encode(o)); }

std::optional<Outcome> read_outcome(const fs::path& path) { return read_record<Outcome>(path); }

std::optional<Outcome> take_last_install(const fs::path& dir, std::string_view running) {
  auto path = dir / kLastInstallFile;
  auto outcome = read_outcome(path);
  if (!outcome) return std::nullopt;
  remove_quietly(path);
  // The running version decides, not the installer's exit code: an outcome to 1.5.0 while 1.4.0
  // runs records 1.5.0 as failed, and while 1.5.0 runs nothing is recorded. A failed write does
  // not change what is returned.
  if (outcome->to != running) (void)write_record(dir / kFailedFile, Failed{outcome->to, outcome->at});
  return outcome;
}

std::optional<Failed> load_failed(const fs::path& dir, std::string_view running) {
  auto path = dir / kFailedFile;
  auto failed = read_record<Failed>(path);
  if (!failed) return std::nullopt;
  // A failure of 1.5.0 is reported as long as 1.4.0 runs; once 1.5.0 or later runs, its record is
  // deleted.
  if (version_newer(failed->version, running)) return failed;
  remove_quietly(path);
  return std::nullopt;
}

WriteResult save_prefs(const fs::path& dir, const Prefs& prefs) { return write_record(dir / kPrefsFile, prefs); }

Prefs load_prefs(const fs::path& dir) {
  auto prefs = read_record<Prefs>(dir / kPrefsFile);
  return prefs ? *prefs : Prefs{};
}

void mark_to_tray(const fs::path& dir) {
  if (!make_updates_folder(dir)) return;
  std::ofstream out(dir / kToTrayFile, std::ios::binary | std::ios::trunc);
  out << "1";
}

bool take_to_tray(const fs::path& dir) {
  std::error_code ec;
  // The mark's presence is the message, its content is not read. Testing and deleting are one
  // step, so a mark counts once, and one that cannot be deleted counts as absent.
  return fs::remove(dir / kToTrayFile, ec) && !ec;
}

std::optional<std::string> package_name(std::string_view version) {
  if (!valid_version(version)) return std::nullopt;
  return std::string(kPackagePrefix) + std::string(version) + std::string(kPackageSuffix);
}

std::optional<fs::path> package_path(const fs::path& dir, std::string_view version) {
  auto name = package_name(version);
  if (!name) return std::nullopt;
  return dir / *name;
}

bool is_package_name(std::string_view name) {
  // Prefix and suffix take 11 and 10 characters, so a name needs at least 22.
  // "Tovrel-App-setup.exe" has 20 and passes both tests below by sharing a hyphen; without this
  // line the length computed for the version would wrap around.
  if (name.size() <= kPackagePrefix.size() + kPackageSuffix.size()) return false;
  if (!name.starts_with(kPackagePrefix) || !name.ends_with(kPackageSuffix)) return false;
  auto version = name.substr(kPackagePrefix.size(), name.size() - kPackagePrefix.size() - kPackageSuffix.size());
  return valid_version(version);
}

namespace {

// A package's download before it is verified: "<package name>.part".
bool is_part_name(std::string_view name) {
  // The first test guarantees that the subtraction cannot wrap. Prefix and version are not
  // checked, so this accepts more than package names with ".part" added.
  return name.ends_with(kPartSuffix) && name.substr(0, name.size() - kPartSuffix.size()).ends_with(kPackageSuffix);
}

// Deletes the folder's files whose names `doomed` picks.
template <class Doomed>
void remove_files_named(const fs::path& dir, Doomed doomed) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it)
    if (doomed(entry.path().filename().string())) remove_quietly(entry.path());
}

// Deletes the package files of the folder except `keep`'s.
void remove_packages_but(const fs::path& dir, std::string_view keep) {
  remove_files_named(dir, [keep](const std::string& name) {
    // The kept package's own ".part" file differs from `keep` and goes too; the JSON records match
    // neither suffix and stay.
    return (name.ends_with(kPackageSuffix) || is_part_name(name)) && name != keep;
  });
}

}  // namespace

std::optional<fs::path> package_part_path(const fs::path& dir, std::string_view version) {
  auto name = package_name(version);
  if (!name) return std::nullopt;
  return dir / (*name + std::string(kPartSuffix));
}

void remove_unfinished_downloads(const fs::path& dir) { remove_files_named(dir, is_part_name); }

WriteResult keep_package(const fs::path& dir, const std::string& version, const json::Json& manifest,
                         const fs::path& verified) {
  auto name = package_name(version);
  if (!name) return std::unexpected(io_error("version not usable in a file name"));
  if (auto made = make_updates_folder(dir); !made) return made;
  // The new package first, then its record over the old one, then the other packages: a crash at
  // any point leaves the old pending package or the new one, never neither.
  if (auto r = files::put_in_place(verified, dir / *name); !r)
    return std::unexpected(files::StoreError{files::StoreError::Kind::Io, r.error().message(), r.error()});
  // A failed write returns before the cleanup, so the package an older record names is still in
  // the folder.
  if (auto r = write_record(dir / kPendingFile, Pending{version, manifest, *name}); !r) return r;
  remove_packages_but(dir, *name);
  return {};
}

// The record goes first: a stop between the two steps leaves packages no record names, not a
// record whose package is gone.
void discard_pending(const fs::path& dir) {
  remove_quietly(dir / kPendingFile);
  remove_packages_but(dir, {});
}

std::optional<Pending> read_pending(const fs::path& path) { return read_record<Pending>(path); }

std::optional<KeptPackage> load_pending(const fs::path& dir, std::string_view running) {
  auto pending = read_pending(dir / kPendingFile);
  if (!pending) return std::nullopt;
  // The file must be the package of the record's own version, inside this folder.
  auto name = package_name(pending->version);
  // Comparing the whole name also rejects a `file` with folders in it. A record for 1.5.0 is
  // dropped, with all packages, when 1.5.0 or later already runs.
  if (!version_newer(pending->version, running) || !name || pending->file != *name) {
    discard_pending(dir);
    return std::nullopt;
  }
  std::error_code ec;
  // Here the record stays, unlike above; the caller only learns that nothing is pending.
  if (!fs::is_regular_file(dir / *name, ec)) return std::nullopt;
  return KeptPackage{std::move(*pending), dir / *name};
}

// Call this before load_pending, which discards a record equal to the running version itself and
// would leave nothing to find here, so the result would be false.
bool drop_installed_pending(const fs::path& dir, std::string_view running) {
  auto pending = read_pending(dir / kPendingFile);
  if (!pending || pending->version != running) return false;
  discard_pending(dir);
  return true;
}

}  // namespace tvl::updater

namespace tvl::json {

bool Codec<updater::Installer>::read(const Json& j, updater::Installer& out, std::string& err, std::string_view path) {
  using K = updater::Installer::Kind;
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return detail::fail(err, path, "expected installer");
  const auto& kind = j["kind"].get_ref<const std::string&>();
  if (kind == "exit") {
    auto code = j.find("code");
    if (code == j.end()) return detail::fail(err, path, "missing member \"code\"");
    out.kind = K::Exit;
    // The kind is already set when the code is read, so `out` may be half filled after a failure
    // and counts only when the result is true.
    return Codec<std::int32_t>::read(*code, out.code, err, detail::join(path, "code"));
  }
  if (kind == "timedOut") {
    out = {K::TimedOut, 0};
    return true;
  }
  if (kind == "notStarted") {
    out = {K::NotStarted, 0};
    return true;
  }
  return detail::fail(err, path, "unknown installer kind");
}

OrderedJson Codec<updater::Installer>::write(const updater::Installer& v) {
  using K = updater::Installer::Kind;
  OrderedJson o = OrderedJson::object();
  o["kind"] = v.kind == K::Exit ? "exit" : v.kind == K::TimedOut ? "timedOut" : "notStarted";
  // Only an exit has a code, and the reader requires it only there; the other kinds read back with
  // code 0, which keeps comparisons equal.
  if (v.kind == K::Exit) o["code"] = v.code;
  return o;
}

}  // namespace tvl::json
