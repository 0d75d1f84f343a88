#pragma once
// Running processes as the client search sees them: a snapshot with executable names, a look at
// one process (executable path and command line), and whether this program runs elevated.
// (A Windows build would use CreateToolhelp32Snapshot, OpenProcess with limited query rights,
// QueryFullProcessImageNameW, NtQueryInformationProcess class 60 and the token's elevation.)
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable file names the process is known by (the image's base name, and on Linux also
  // the base name of argv[0], since the kernel's own name is cut at 15 characters).
  std::vector<std::string> names;
};

struct ProcessInfo {
  std::optional<std::string> exe;           // full path of the executable
  std::optional<std::string> command_line;  // one text, arguments separated by blanks
  bool operator==(const ProcessInfo&) const = default;
};

enum class InspectFailure {
  AccessDenied,  // the process exists but refuses this program
  Gone,          // the process ended (or never existed)
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Every running process, in the system's order; none when the snapshot fails.
  virtual std::optional<std::vector<ProcessEntry>> snapshot() const = 0;
  // What can be read of one process.
  virtual std::expected<ProcessInfo, InspectFailure> inspect(std::uint32_t pid) const = 0;
  // Whether this program runs with elevated rights; any failure counts as no.
  virtual bool elevated() const = 0;
};

// The processes of this machine.
std::unique_ptr<Processes> make_processes();

}  // namespace tvl::platform
