#include "support/traced_child.hpp"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace tvl::test {
namespace {

// ptrace takes its flags and signals in a pointer-sized argument.
void* as_data(long value) { return reinterpret_cast<void*>(value); }

}  // namespace

TracedChild::TracedChild(const std::function<int()>& body) {
  std::fflush(nullptr);  // nothing buffered here is written twice by the child
  pid_ = fork();
  if (pid_ == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    raise(SIGSTOP);
    _exit(body());
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

TracedChild::~TracedChild() {
  if (gone_) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, __WALL);
}

bool TracedChild::next_stop(Deadline limit) {
  // Polled, so a child stuck outside a system call cannot hold the test past `limit`.
  for (;;) {
    auto r = waitpid(pid_, &status_, WNOHANG | __WALL);
    if (r == pid_) {
      if (WIFSTOPPED(status_)) return true;
      gone_ = true;
      if (WIFEXITED(status_)) exit_code_ = WEXITSTATUS(status_);
      return false;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::yield();
  }
}

bool TracedChild::start(Deadline limit) {
  return next_stop(limit) && WSTOPSIG(status_) == SIGSTOP &&
         ptrace(PTRACE_SETOPTIONS, pid_, nullptr, as_data(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) == 0;
}

std::optional<long> TracedChild::next_call(Deadline limit) {
  int pass_on = 0;
  for (;;) {
    if (gone_ || ptrace(PTRACE_SYSCALL, pid_, nullptr, as_data(pass_on)) != 0) return std::nullopt;
    if (!next_stop(limit)) return std::nullopt;
    pass_on = 0;
    const int sig = WSTOPSIG(status_);
    if (sig != (SIGTRAP | 0x80)) {
      if (sig != SIGTRAP) pass_on = sig;
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return std::nullopt;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) return static_cast<long>(info.entry.nr);
  }
}

bool TracedChild::kill(Deadline limit) {
  if (gone_) return false;
  ::kill(pid_, SIGKILL);
  while (next_stop(limit)) {
  }
  return gone_ && !exit_code_;
}

std::optional<std::vector<long>> system_calls_of(const std::function<int()>& body, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  TracedChild child(body);
  if (!child.start(deadline)) return std::nullopt;
  std::vector<long> calls;
  while (auto call = child.next_call(deadline)) calls.push_back(*call);
  if (child.exit_code() != 0) return std::nullopt;
  return calls;
}

}  // namespace tvl::test
