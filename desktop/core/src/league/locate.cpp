/*
 * Searches for the running client's port and password and for the folders it may be installed in.
 * find_client takes one process snapshot, tries the command line of the UX process, and reads the
 * lockfiles of candidate folders only when that gives no endpoint. The steps share a Search, which
 * gathers log lines, a process folder that becomes a lockfile candidate, and the failure to answer
 * with. The remembered folder and the kept lines outlive a search, each behind its own mutex.
 */
#include "league/locate.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "files/foreign.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/unicode.hpp"

namespace tvl::league {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPortKey = "--app-port=";
constexpr std::string_view kTokenKey = "--remoting-auth-token=";
constexpr std::string_view kRiotClients[] = {"RiotClientServices.exe", "Riot Client.exe", "RiotClientUx.exe"};
constexpr std::string_view kDrives = "CDEFG";
constexpr std::string_view kDriveFolders[] = {"\\Riot Games\\League of Legends", "\\Jogos\\Riot Games\\League of Legends",
                                              "\\Games\\Riot Games\\League of Legends"};
constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Riot Game league_of_legends.live";

// Decimal digits with at most one leading '+', no larger than `max`.
template <class U>
std::optional<U> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto v = text::decimal_at_most(s, max);
  if (!v) return std::nullopt;
  // The caller must pass a max that U can hold, or this cast would cut the value: 65535 goes with
  // a 16-bit port.
  return static_cast<U>(*v);
}

// The first process of a snapshot known by `exe_name`, ignoring ASCII letter case.
std::optional<std::uint32_t> process_in(const platform::ProcessSnapshot& snapshot,
                                        std::string_view exe_name) {
  // A failed snapshot and one without the name both give nullopt, so callers can't tell them
  // apart.
  if (!snapshot) return std::nullopt;
  for (const auto& p : *snapshot)
    for (const auto& name : p.names)
      if (text::ascii_iequals(name, exe_name)) return p.pid;
  return std::nullopt;
}

std::string_view trim_chars(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string refusal_text(ReadFailure f) {
  switch (f) {
    case ReadFailure::NotRegular: return "not a regular file";
    case ReadFailure::NotOwned: return "owned by another user";
    case ReadFailure::TooLarge: return "larger than " + std::to_string(kMaxSearchFileBytes) + " bytes";
    // An empty text makes from_lockfiles look for a closed client instead of logging a refusal; it
    // handles Denied before asking.
    case ReadFailure::Denied:
    case ReadFailure::Other: return {};
  }
  return {};
}

std::expected<std::string, ReadFailure> read_file(const fs::path& file) {
  auto text = files::read_foreign(file, kMaxSearchFileBytes);
  if (text) return std::move(*text);
  switch (text.error().kind) {
    case files::ForeignFileError::Kind::Denied: return std::unexpected(ReadFailure::Denied);
    case files::ForeignFileError::Kind::NotRegular: return std::unexpected(ReadFailure::NotRegular);
    case files::ForeignFileError::Kind::NotOwned: return std::unexpected(ReadFailure::NotOwned);
    case files::ForeignFileError::Kind::TooLarge: return std::unexpected(ReadFailure::TooLarge);
    // A missing file and a failed read become one value, because the search treats them alike.
    case files::ForeignFileError::Kind::Missing:
    case files::ForeignFileError::Kind::Io: return std::unexpected(ReadFailure::Other);
  }
  return std::unexpected(ReadFailure::Other);
}

namespace {

// A JSON array keeps the boundaries between lines clear even when a line holds quotes or commas.
std::string joined(const std::vector<std::string>& lines) {
  json::Json a = json::Json::array();
  for (const auto& l : lines) a.push_back(l);
  return json::write_compact(a);
}

}  // namespace

std::optional<LockfileInfo> parse_lockfile(std::string_view text) {
  text = text::trim_unicode(text);
  std::vector<std::string_view> fields;
  // Cuts at most five fields: "name:12:5000:pw:https" gives pid 12, port 5000, password "pw" and
  // protocol "https". Anything after a fifth colon is ignored, and fewer than five fields is a
  // failure.
  while (fields.size() < 5) {
    auto cut = text.find(':');
    if (cut == std::string_view::npos) {
      fields.push_back(text);
      break;
    }
    fields.push_back(text.substr(0, cut));
    text.remove_prefix(cut + 1);
  }
  if (fields.size() < 5) return std::nullopt;
  auto pid = parse_unsigned<std::uint32_t>(fields[1], 0xFFFF'FFFFu);
  auto port = parse_unsigned<std::uint16_t>(fields[2], 0xFFFFu);
  if (!pid || !port) return std::nullopt;
  // The values follow the declaration order of LockfileInfo. Password and protocol are both
  // strings, so swapping those members would still compile and hand out the wrong one.
  return LockfileInfo{*pid, *port, std::string(fields[3]), std::string(fields[4])};
}

std::optional<std::string> cmdline_arg(std::string_view command_line, std::string_view key) {
  std::size_t start = 0;
  // After a trailing separator, start equals size() and yields one last empty part. After the
  // final part it is size() + 1, which ends the loop.
  while (start <= command_line.size()) {
    auto end = command_line.find_first_of(" \t\"", start);
    if (end == std::string_view::npos) end = command_line.size();
    auto part = command_line.substr(start, end - start);
    if (part.starts_with(key)) {
      auto value = trim_chars(part.substr(key.size()), '"');
      // The first part with the key decides: an empty value ends the search, and later parts are
      // not tried.
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<ClientEndpoint> cmdline_port_token(std::string_view command_line) {
  auto port_text = cmdline_arg(command_line, kPortKey);
  auto token = cmdline_arg(command_line, kTokenKey);
  if (!port_text || !token) return std::nullopt;
  auto port = parse_unsigned<std::uint16_t>(*port_text, 0xFFFFu);
  if (!port) return std::nullopt;
  return ClientEndpoint{*port, *token};
}

std::optional<std::string> yaml_install_path(std::string_view text) {
  constexpr std::string_view key = "product_install_full_path:";
  while (!text.empty()) {
    auto cut = text.find('\n');
    auto line = text.substr(0, cut);
    // On the last line cut is npos, and npos + 1 would wrap to 0 and return the same text for
    // ever, so the rest is emptied explicitly.
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (!line.starts_with(key)) continue;
    auto value = trim_chars(trim_chars(text::trim_unicode(line.substr(key.size())), '"'), '\'');
    // Unlike in cmdline_arg, an empty value doesn't end the search; a later line with the key may
    // still give the folder.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> riot_installs_folders(std::string_view text) {
  std::vector<std::string> out;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return out;
  auto it = doc->find("associated_client");
  if (it == doc->end() || !it->is_object()) return out;
  // The folders are the object's keys, and the values are not looked at. They are returned in
  // their original spelling; only the comparison is lower-cased.
  for (const auto& [key, value] : it->items())
    if (text::lower_unicode(key).find("league") != std::string::npos) out.push_back(key);
  return out;
}

// "C:\Riot Games\" and "c:/riot games" both become "c:/riot games". Backslashes are turned first,
// so that a trailing one is dropped too. The key serves for comparison only; paths are built from
// the original text.
std::string folder_key(std::string_view folder) {
  std::string key = text::lower_unicode(folder);
  for (auto& c : key)
    if (c == '\\') c = '/';
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::optional<std::uint32_t> Locator::find_process(std::string_view exe_name) const {
  // Takes a fresh snapshot on each call, whereas find_client uses process_in directly so that its
  // lookups share one.
  return process_in(processes_.snapshot(), exe_name);
}

std::string Locator::env_lockfile_path() const {
  // A variable that is set but empty counts as unset, as it does in from_lockfiles.
  auto dir = system_.env("VARDEN_LOL_DIR");
  return platform::join_path(dir && !dir->empty() ? *dir : std::string(kDefaultFolder), "lockfile");
}

std::vector<std::string> Locator::league_folders(std::string_view program_data,
                                                 const std::optional<std::string>& process_folder,
                                                 const std::optional<std::string>& env_folder) const {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  // The first spelling of a folder is kept in its place; a later duplicate changes nothing.
  auto add = [&](std::string folder) {
    auto key = folder_key(folder);
    for (const auto& k : keys)
      if (k == key) return;
    keys.push_back(std::move(key));
    out.push_back(std::move(folder));
  };

  // The order of the add calls is the priority, because from_lockfiles stops at the first lockfile
  // that parses. The folder from the environment therefore comes first and the guessed drive
  // folders last.
  if (env_folder) add(*env_folder);

  const auto riot = platform::join_path(program_data, "Riot Games");
  const auto metadata = platform::join_path(platform::join_path(riot, "Metadata"), "league_of_legends.live");
  std::error_code ec;
  // With the error-code overloads, a missing or unreadable metadata folder ends the loop instead
  // of throwing, and the other sources are still asked.
  for (fs::directory_iterator it(paths_.native(metadata), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().ends_with(".product_settings.yaml")) continue;
    if (auto text = read_(it->path()))
      if (auto folder = yaml_install_path(*text)) add(*folder);
  }

  if (process_folder) add(*process_folder);

  if (auto text = read_(paths_.native(platform::join_path(riot, "RiotClientInstalls.json"))))
    for (auto& folder : riot_installs_folders(*text)) add(std::move(folder));

  // Both hives may add a folder; the current user's goes ahead of the machine's.
  for (auto hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine})
    if (auto value = registry_.text(hive, kUninstallKey, "InstallLocation")) {
      auto folder = text::trim_unicode(*value);
      if (!folder.empty()) add(std::string(folder));
    }

  // Five drives with three tails give up to 15 guesses. The first one equals kDefaultFolder, which
  // therefore needs no entry of its own.
  for (char drive : kDrives)
    for (auto tail : kDriveFolders) add(std::string(1, drive) + ":" + std::string(tail));
  return out;
}

namespace {

std::string process_label(std::string_view exe_name, std::uint32_t pid) {
  return "process " + std::string(exe_name) + " pid " + std::to_string(pid);
}

}  // namespace

// One search's findings so far: its log lines, the install folder the client process runs from,
// and what to answer when no lockfile gives the endpoint.
struct Locator::Search {
  std::vector<std::string> lines;
  // Set when a lockfile is denied, or the UX process is denied to an app that isn't elevated. It
  // outranks `kept` in the final answer.
  bool denied = false;
  // Filled by the process step, which must run before from_lockfiles for this folder to become a
  // candidate.
  std::optional<std::string> process_folder;
  SearchFailure kept = SearchFailure::NotRunning;
};

std::optional<ClientEndpoint> Locator::from_ux_process(Search& search, std::uint32_t pid) {
  const auto who = process_label(kUxExe, pid);
  auto info = processes_.inspect(pid);
  // Set ahead of the checks so that every early return below already answers Starting: the process
  // was in the snapshot, even if it has ended since.
  search.kept = SearchFailure::Starting;
  if (!info && info.error() == platform::InspectFailure::Gone) {
    search.lines.push_back("process pid " + std::to_string(pid) + ": gone");
    return std::nullopt;
  }
  if (!info) {
    bool elevated = app_elevated();
    search.lines.push_back(who + ": access denied (app elevated: " + (elevated ? "true" : "false") + ")");
    // For an app that is already elevated the flag stays unset, so this denial leaves the answer
    // at Starting rather than Elevated.
    if (!elevated) search.denied = true;
    return std::nullopt;
  }
  search.lines.push_back(who + ": exe " + info->exe.value_or("?"));
  // Kept even when the command line gives no endpoint, so that the lockfile beside the executable
  // is tried next.
  if (info->exe) search.process_folder = platform::parent_path(*info->exe);
  auto endpoint = info->command_line ? cmdline_port_token(*info->command_line) : std::nullopt;
  // The line states only that a token exists; its value must stay out of the log.
  search.lines.push_back(endpoint ? "command line: port " + std::to_string(endpoint->port) + ", token present"
                                  : std::string("command line: no port/token"));
  return endpoint;
}

void Locator::without_ux_process(Search& search, const platform::ProcessSnapshot& snapshot) {
  search.lines.push_back("process " + std::string(kUxExe) + " not running");
  auto client = process_in(snapshot, kClientExe);
  if (client) {
    const auto who = process_label(kClientExe, *client);
    auto info = processes_.inspect(*client);
    if (info) {
      search.lines.push_back(who + ": exe " + info->exe.value_or("?"));
      if (info->exe) search.process_folder = platform::parent_path(*info->exe);
    } else if (info.error() == platform::InspectFailure::AccessDenied) {
      // Unlike for the UX process, `denied` is left alone, so this refusal by itself doesn't make
      // the answer Elevated.
      search.lines.push_back(who + ": access denied");
    }
  }
  const bool riot =
      std::ranges::any_of(kRiotClients, [&](std::string_view name) { return process_in(snapshot, name).has_value(); });
  search.lines.push_back(riot ? "riot client: running" : "riot client: not running");
  // The client outranks the Riot client, so with both running the answer is Starting. The pid from
  // the snapshot is enough, even if the inspection failed.
  search.kept = client ? SearchFailure::Starting : riot ? SearchFailure::RiotClientOnly : SearchFailure::NotRunning;
}

std::optional<ClientEndpoint> Locator::from_lockfiles(Search& search) {
  const auto program_data = system_.env("ProgramData").value_or("C:\\ProgramData");
  auto env_folder = system_.env("VARDEN_LOL_DIR");
  // Without the reset, an empty variable would enter the list as a candidate with no folder name.
  if (env_folder && env_folder->empty()) env_folder.reset();
  // Drives looked at in this search, by letter: the folders of a missing drive are not read.
  std::string drives_present, drives_missing;
  auto on_missing_drive = [&](const std::string& folder) {
    if (!platform::is_drive_path(folder)) return false;
    // Lower-casing lets "D:" and "d:" share one answer. Each letter is probed once per search:
    // without an E drive, the first E: folder does the probe and the later ones are skipped at
    // once.
    const char letter = text::ascii_lower(folder[0]);
    if (drives_present.find(letter) != std::string::npos) return false;
    if (drives_missing.find(letter) != std::string::npos) return true;
    // Only a drive known to be absent is passed over; one that cannot be looked at is read.
    std::error_code ec;
    const bool missing = !fs::exists(paths_.native(folder.substr(0, 2)), ec) && !ec;
    (missing ? drives_missing : drives_present) += letter;
    return missing;
  };
  for (const auto& folder : league_folders(program_data, search.process_folder, env_folder)) {
    if (on_missing_drive(folder)) continue;
    const auto path = platform::join_path(folder, "lockfile");
    auto text = read_(paths_.native(path));
    if (!text) {
      // A denied file doesn't stop the loop. If a later folder gives the endpoint, the flag has no
      // effect on the result.
      if (text.error() == ReadFailure::Denied) {
        search.lines.push_back("lockfile " + path + ": permission denied");
        search.denied = true;
      } else if (auto refused = refusal_text(text.error()); !refused.empty()) {
        search.lines.push_back("lockfile " + path + ": " + refused);
      } else if (std::error_code ec; fs::exists(paths_.native(platform::join_path(folder, kClientExe)), ec)) {
        search.lines.push_back("install " + folder + ": no lockfile (client closed)");
        // The search goes on after a closed install, and each one overwrites the folder remembered
        // before. Of several, the last in search order stays, unless a later lockfile parses.
        remember_folder(folder);
      }
      continue;
    }
    auto lock = parse_lockfile(*text);
    if (!lock) {
      search.lines.push_back("lockfile " + path + ": unreadable format");
      continue;
    }
    search.lines.push_back("lockfile " + path + ": port " + std::to_string(lock->port));
    remember_folder(folder);
    return ClientEndpoint{lock->port, lock->password};
  }
  return std::nullopt;
}

std::expected<ClientEndpoint, SearchFailure> Locator::find_client() {
  // One look at the process table serves every name the search asks about.
  const auto snapshot = processes_.snapshot();
  Search search;
  std::optional<ClientEndpoint> found;
  if (auto pid = process_in(snapshot, kUxExe)) {
    found = from_ux_process(search, *pid);
    // from_lockfiles remembers the folder itself, so only the command-line route needs this call.
    // With an unknown executable path the folder is nullopt and the old one stays.
    if (found) remember_folder(search.process_folder);
  } else {
    without_ux_process(search, snapshot);
  }
  if (!found) found = from_lockfiles(search);
  // Runs before the result is judged, so successful and failed searches both leave their lines.
  // Only the lines are moved out; `denied` and `kept` are still read below.
  record_search(std::move(search.lines));
  if (found) return *found;
  // For example, a UX process denied to an app that isn't elevated, with no usable lockfile, gives
  // Elevated although `kept` says Starting.
  return std::unexpected(search.denied ? SearchFailure::Elevated : search.kept);
}

std::string Locator::league_folder() const {
  std::lock_guard lock(folder_mutex_);
  return folder_.value_or(std::string(kDefaultFolder));
}

void Locator::remember_folder(std::optional<std::string> folder) {
  if (!folder) return;
  std::lock_guard lock(folder_mutex_);
  folder_ = std::move(*folder);
}

void Locator::record_search(std::vector<std::string> lines) {
  for (const auto& line : lines) log::debug(log::kLocateTarget, "client search", {{"attempt", line}});
  bool changed = false;
  {
    std::lock_guard lock(lines_mutex_);
    // The order of the lines counts too. Lines added by note_client_line are part of lines_, so
    // the next search usually differs from them, replaces them and is logged again.
    if (lines != lines_) {
      lines_ = lines;
      changed = true;
    }
  }
  // `changed` carries the decision out of the locked block, so the mutex isn't held while logging.
  // Repeated searches with equal findings write only their debug lines.
  if (changed) log::info(log::kLocateTarget, "client search", {{"attempts", joined(lines)}});
}

void Locator::note_client_line(std::string line) {
  bool added = false;
  {
    std::lock_guard lock(lines_mutex_);
    if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) {
      // Copied rather than moved, because the line is logged after the lock is released.
      lines_.push_back(line);
      added = true;
    }
  }
  if (added) log::info(log::kLocateTarget, "client search", {{"attempt", line}});
}

std::vector<std::string> Locator::client_search_lines() const {
  // The lock covers the copy made for the caller, so a search recording its lines meanwhile can't
  // change it.
  std::lock_guard lock(lines_mutex_);
  return lines_;
}

}  // namespace tvl::league
