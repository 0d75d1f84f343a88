#pragma once
// Finding the League install and the running client: the port and password of the client's REST
// API from the client's command line, else from the lockfile of a candidate install folder, and
// why the client cannot be reached when it cannot. Blocking work (it reads files and the process
// table): callers run it on the blocking pool, never on the runtime's worker.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_map.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"

namespace tvl::league {

inline constexpr std::string_view kDefaultFolder = "C:\\Riot Games\\League of Legends";
inline constexpr std::string_view kUxExe = "LeagueClientUx.exe";
inline constexpr std::string_view kClientExe = "LeagueClient.exe";

struct ClientEndpoint {
  std::uint16_t port = 0;
  std::string token;  // the REST API's password; never logged
  bool operator==(const ClientEndpoint&) const = default;
};

enum class SearchFailure { Elevated, Starting, RiotClientOnly, NotRunning };

struct LockfileInfo {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string password;
  std::string protocol;
  bool operator==(const LockfileInfo&) const = default;
};

// The files of the search are read at most this large: a lockfile is one short line, the
// metadata files a few lines of text.
inline constexpr std::size_t kMaxSearchFileBytes = 64 * 1024;

// Why a file of the search was not read: no rights, a refusal (the file lies in a folder other
// users may write: only a regular file of this user or root, and at most kMaxSearchFileBytes), or
// anything else (missing included).
enum class ReadFailure { Denied, NotRegular, NotOwned, TooLarge, Other };
// The text of a refusal ("not a regular file", ...); empty for Denied and Other.
std::string refusal_text(ReadFailure f);
using FileReader = std::function<std::expected<std::string, ReadFailure>(const std::filesystem::path&)>;
// Reads a whole small file without following a link to anything but a regular file and without
// ever blocking on it.
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& file);

// "name:pid:port:password:protocol", white space around it allowed.
std::optional<LockfileInfo> parse_lockfile(std::string_view text);
// The value of the first command-line part (cut at blanks and double quotes) starting with `key`.
std::optional<std::string> cmdline_arg(std::string_view command_line, std::string_view key);
// "--app-port=" and "--remoting-auth-token=", both or none.
std::optional<ClientEndpoint> cmdline_port_token(std::string_view command_line);
// The install folder of a Riot metadata file ("product_install_full_path:").
std::optional<std::string> yaml_install_path(std::string_view text);
// The League folders named in RiotClientInstalls.json, in ascending key order.
std::vector<std::string> riot_installs_folders(std::string_view text);
// Two folder texts name the same folder when their keys are equal.
std::string folder_key(std::string_view folder);

// The search over a set of platform layers, with its two process-wide values: the remembered
// install folder and the kept search lines (each behind its own mutex, held only to copy or
// replace). The program's assembly builds one over the machine's layers; tests build their own
// over fixtures.
class Locator {
 public:
  Locator(const platform::Processes& processes, const platform::Registry& registry, const platform::PathMap& paths,
          const platform::System& system, FileReader reader = read_file)
      : processes_(processes), registry_(registry), paths_(paths), system_(system), read_(std::move(reader)) {}

  std::expected<ClientEndpoint, SearchFailure> find_client();
  // The first process whose executable name equals `exe_name`, ignoring ASCII letter case.
  std::optional<std::uint32_t> find_process(std::string_view exe_name) const;
  bool app_elevated() const { return processes_.elevated(); }
  // VARDEN_LOL_DIR (else the default folder) joined with "lockfile".
  std::string env_lockfile_path() const;
  // Candidate install folders, in search order, without duplicates.
  std::vector<std::string> league_folders(std::string_view program_data, const std::optional<std::string>& process_folder,
                                          const std::optional<std::string>& env_folder) const;
  // The remembered install folder, else the default folder.
  std::string league_folder() const;
  void remember_folder(std::optional<std::string> folder);
  // Logs one search's lines and keeps them when they differ from the kept ones.
  void record_search(std::vector<std::string> lines);
  // Adds a line (a failed client call) to the kept lines unless it is already there.
  void note_client_line(std::string line);
  std::vector<std::string> client_search_lines() const;

  const platform::PathMap& paths() const { return paths_; }
  const platform::System& system() const { return system_; }

 private:
  struct Search;
  // The steps of one search: the client's own process, else what else of the client runs, then
  // the lockfiles of the candidate install folders.
  std::optional<ClientEndpoint> from_ux_process(Search& search, std::uint32_t pid);
  void without_ux_process(Search& search, const platform::ProcessSnapshot& snapshot);
  std::optional<ClientEndpoint> from_lockfiles(Search& search);

  const platform::Processes& processes_;
  const platform::Registry& registry_;
  const platform::PathMap& paths_;
  const platform::System& system_;
  FileReader read_;

  mutable std::mutex folder_mutex_;
  std::optional<std::string> folder_;
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tvl::league
