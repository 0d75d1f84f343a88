/*
 * Starts child processes with a controlled set of descriptors and tracks each until it is reaped.
 * spawn() hands back a Child that owns the pid; wait_for() polls, sleeps on a pidfd and polls
 * again, then keeps the exit result. A Child dropped before its end is known passes the pid to a
 * detached reaper thread, so no zombie stays behind. run_for_output() builds on both: it reads the
 * child's output through a pipe under one deadline, then asks how the child ended.
 */
#include "platform/spawn.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "runtime/thread.hpp"

extern char** environ;

namespace tvl::platform {

namespace {

// The code is 0 for a child ended by a signal, so callers must look at both fields: SIGKILL gives
// {0, 9}, while exit(3) gives {3, 0}.
ChildExit exit_of(int status) {
  if (WIFSIGNALED(status)) return ChildExit{0, WTERMSIG(status)};
  return ChildExit{WEXITSTATUS(status), 0};
}

// Reaps `pid` if it has ended, without blocking.
std::optional<ChildExit> reap_now(int pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid) return exit_of(status);
  if (r < 0) return ChildExit{0, 0};  // not ours any more (already reaped): nothing to wait for
  return std::nullopt;
}

// Blocks until `pid` becomes readable as ended or `limit` passes.
void await_end(int pid, std::chrono::milliseconds limit) {
  // glibc 2.36 declares pidfd_open without C linkage, so the system call is made directly.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  // Fixed once, so a poll restarted after a signal waits only for the time still left.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Clamped at 0 because a negative timeout would make poll wait without end.
    int r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (r >= 0 || errno != EINTR) break;
  }
  ::close(fd);
}

}  // namespace

// The source is left with pid -1, so its destructor starts no reaper for a child it no longer
// owns.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_(std::exchange(other.exit_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    detach();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

Child::~Child() { detach(); }

std::optional<ChildExit> Child::wait_for(std::chrono::milliseconds limit) {
  // Once reaped, the pid may be given to another process, so the stored result is returned and the
  // pid is not asked about again.
  if (exit_ || pid_ < 0) return exit_;
  exit_ = reap_now(pid_);
  if (!exit_ && limit.count() > 0) {
    await_end(pid_, limit);
    exit_ = reap_now(pid_);
  }
  return exit_;
}

void Child::kill() {
  // A known exit means the pid was reaped and may now belong to another process, so no signal is
  // sent.
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGKILL);
}

void Child::terminate() {
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGTERM);
}

// Each call opens a new pidfd, readable once the child ends. The Child does not keep it, so
// closing it is up to the caller.
std::optional<int> Child::open_end_fd() const {
  if (pid_ < 0 || exit_) return std::nullopt;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) return std::nullopt;
  return fd;
}

void Child::detach() {
  int pid = std::exchange(pid_, -1);
  // With the exit already known there is nothing left to reap, and waiting on the pid could hit an
  // unrelated child.
  if (pid < 0 || std::exchange(exit_, std::nullopt)) return;
  // Reaper: owns only the child's pid and ends when the child does (a browser may run for
  // hours), so the caller never waits for it.
  runtime::start_thread("tvl-reaper", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty() || argv.front().empty()) return std::unexpected("no program");
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn call
  // returns.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // Only the standard descriptors (and the handed program) reach the child: a descriptor some
  // library opened without close-on-exec, or one opened while this child starts, stays here.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&files, options.working_dir.c_str());
  int first_closed = STDERR_FILENO + 1;
  std::string program = args.front();
  if (options.program_fd) {
    posix_spawn_file_actions_adddup2(&files, *options.program_fd, kHandedProgramFd);
    first_closed = kHandedProgramFd + 1;
    program = "/proc/self/fd/" + std::to_string(kHandedProgramFd);
  }
  if (options.output_fd) posix_spawn_file_actions_adddup2(&files, *options.output_fd, STDOUT_FILENO);
  // File actions run in the order they were added, so this comes last: earlier it would close the
  // descriptors that the dup2 actions copy from.
  posix_spawn_file_actions_addclosefrom_np(&files, first_closed);
  pid_t pid = -1;
  // A handed program is started by its /proc path, without a PATH search; argv[0] still carries
  // the name the caller gave.
  int rc = options.program_fd ? ::posix_spawn(&pid, program.c_str(), &files, &attr, raw.data(), environ)
                              : ::posix_spawnp(&pid, program.c_str(), &files, &attr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is used rather than errno.
  if (rc != 0) return std::unexpected(args.front() + ": " + std::strerror(rc));
  return Child(pid);
}

std::expected<std::string, std::string> run_for_output(const std::vector<std::string>& argv, std::size_t max_bytes,
                                                       std::chrono::milliseconds limit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  // The child gets the write end as its stdout. The parent's copy is closed right after, since
  // read reports end of file only when no write end is open.
  auto child = spawn(argv, {.output_fd = ends[1]});
  ::close(ends[1]);
  if (!child) {
    ::close(ends[0]);
    return std::unexpected(child.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  std::string fault;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fault = "no answer in time";
      break;
    }
    pollfd p{ends[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // the deadline is checked above
    auto n = ::read(ends[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append: with max_bytes 10, an answer of 10 bytes passes and one of 11
    // fails.
    if (out.size() > max_bytes) {
      fault = "answer too long";
      break;
    }
  }
  ::close(ends[0]);
  if (!fault.empty()) {
    child->kill();
    (void)child->wait_for(limit);
    return std::unexpected(argv.front() + ": " + fault);
  }
  // End of output can come before the child's exit, so the exit is given what remains of the same
  // limit, possibly 0.
  auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                       std::chrono::milliseconds(0));
  auto end = child->wait_for(left);
  if (!end) {
    child->kill();
    (void)child->wait_for(limit);
    return std::unexpected(argv.front() + ": no answer in time");
  }
  if (end->signal != 0 || end->code != 0) return std::unexpected(argv.front() + ": ended with a failure");
  return out;
}

}  // namespace tvl::platform
