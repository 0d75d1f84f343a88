#pragma once
// Starting another program and reaping it. The program gets an argument vector, never a shell
// line, so no text in an argument can change what runs.
// (A Windows build would use CreateProcessW with a quoted command line and a process handle.)
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvl::platform {

struct SpawnOptions {
  // The child leads a session of its own, so it outlives this process's terminal and is not
  // stopped with this process's process group.
  bool new_session = false;
  // The child's working folder; empty: this process's.
  std::filesystem::path working_dir{};
  // When set, the program started is this open file (`argv[0]` is then only the name the child
  // sees). It is the one descriptor handed over: the child has it as descriptor 3, so an
  // interpreter can read a script through it.
  std::optional<int> program_fd{};
  // When set, the child's standard output is this descriptor.
  std::optional<int> output_fd{};
};

// The descriptor a handed-over program has in the child.
inline constexpr int kHandedProgramFd = 3;

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  int code = 0;    // when `signal` is 0
  int signal = 0;  // non-zero when a signal ended the child
  bool operator==(const ChildExit&) const = default;
};

// A started child. Exactly one of `wait_for` (until it answers an exit), `detach` or the
// destructor reaps it, so no child is left as a zombie.
class Child {
 public:
  Child() = default;
  explicit Child(int pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is handed to a reaper (see `detach`); it is not killed.
  ~Child();

  int pid() const { return pid_; }
  // Waits at most `limit` for the child to end; nothing while it still runs. Once it answered
  // an exit, later calls answer the same.
  std::optional<ChildExit> wait_for(std::chrono::milliseconds limit);
  // Asks the child to end now (SIGKILL); `wait_for` then reaps it.
  void kill();
  // Asks the child to end in its own time (SIGTERM), as a window manager's close would.
  void terminate();
  // A descriptor that becomes readable once the child has ended, for an event loop to watch
  // (the caller owns and closes it); none when the system cannot give one.
  std::optional<int> open_end_fd() const;
  // Leaves the child to run; a reaper that owns only its pid waits for it and ends with it.
  void detach();

 private:
  int pid_ = -1;
  std::optional<ChildExit> exit_;
};

// Starts `argv[0]` (looked up on PATH when it has no slash) with `argv` and this process's
// environment. The child gets standard input, output and error and nothing else of this process
// (plus `program_fd` when given), whatever this process has open. The error is the failure's
// text, for example no such program.
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, SpawnOptions options = {});

// Runs `argv` to its end and gives what it wrote to standard output. A child that writes more
// than `max_bytes`, runs past `limit` or ends with anything but code 0 is killed if need be and
// answers an error.
std::expected<std::string, std::string> run_for_output(const std::vector<std::string>& argv, std::size_t max_bytes,
                                                       std::chrono::milliseconds limit);

}  // namespace tvl::platform
