#pragma once
// Running processes as the client search sees them: a snapshot with executable names, a look at
// one process (executable path and command line), and whether this program runs elevated. Only
// the processes of the user this program runs as are seen: another user's process, whatever its
// name or arguments, is not there for any caller.
// (A Windows build would use CreateToolhelp32Snapshot, OpenProcess with limited query rights,
// QueryFullProcessImageNameW, NtQueryInformationProcess class 60 and the token's elevation.)
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable file names the process is known by (the image's base name, and on Linux also
  // the base name of argv[0], since the kernel's own name is cut at 15 characters).
  std::vector<std::string> names;
  bool operator==(const ProcessEntry&) const = default;
};

// One look at the process table, never changed once taken: callers share it without copying.
// Null when the look failed.
using ProcessSnapshot = std::shared_ptr<const std::vector<ProcessEntry>>;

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
  // Every running process of this user, in the system's order; null when the snapshot fails.
  virtual ProcessSnapshot snapshot() const = 0;
  // What can be read of one process; another user's process counts as gone.
  virtual std::expected<ProcessInfo, InspectFailure> inspect(std::uint32_t pid) const = 0;
  // Whether this program runs with elevated rights; any failure counts as no.
  virtual bool elevated() const = 0;
};

// `inner`, with a snapshot reused by every caller for up to `max_age`: the program's checks that
// run together (client search, game process, gates) then scan the process table once.
std::unique_ptr<Processes> share_snapshots(std::unique_ptr<Processes> inner, std::chrono::milliseconds max_age);

// The ids of the processes of a snapshot known by `name` (same length, ASCII letters compared
// without regard to case), leaving out `excluded`; none when the snapshot fails.
std::vector<std::uint32_t> processes_named(const Processes& processes, std::string_view name,
                                           const std::vector<std::uint32_t>& excluded);

// This process's id.
std::uint32_t own_pid();

// A process this program did not start, watched by its id: wait for its end, or end it.
// (A Windows build would hold a handle with SYNCHRONIZE and PROCESS_TERMINATE rights.)
class WatchedProcess {
 public:
  // None when the process cannot be opened (gone, or not ours to watch).
  static std::optional<WatchedProcess> open(std::uint32_t pid);
  WatchedProcess(WatchedProcess&& other) noexcept;
  WatchedProcess& operator=(WatchedProcess&&) = delete;
  ~WatchedProcess();

  std::uint32_t pid() const { return pid_; }
  // Whether the process ended within `limit`.
  bool wait_for(std::chrono::milliseconds limit);
  // Ends the process now; a failure is ignored.
  void kill();

 private:
  WatchedProcess(int fd, std::uint32_t pid) : fd_(fd), pid_(pid) {}
  int fd_ = -1;
  std::uint32_t pid_ = 0;
};

// A program file opened once: its bytes are read through the open file and the same file is
// what a child started with `fd()` as its program runs (SpawnOptions::program_fd), so the file
// checked is the file run even if the name is replaced.
class HeldProgram {
 public:
  static std::expected<HeldProgram, std::string> open(const std::string& path);
  HeldProgram(HeldProgram&& other) noexcept;
  HeldProgram& operator=(HeldProgram&&) = delete;
  ~HeldProgram();

  const std::string& bytes() const { return bytes_; }
  // The open file, close-on-exec: only a spawn that hands it over passes it on.
  int fd() const { return fd_; }

 private:
  HeldProgram(int fd, std::string bytes) : fd_(fd), bytes_(std::move(bytes)) {}
  int fd_ = -1;
  std::string bytes_;
};

}  // namespace tvl::platform
