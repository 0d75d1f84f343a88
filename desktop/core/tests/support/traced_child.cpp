#include "support/traced_child.hpp"

#include <sys/ptrace.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace tvl::test {
namespace {

// ptrace takes its flags and signals in a pointer-sized argument.
void* as_data(long value) { return reinterpret_cast<void*>(value); }

// Sends the calling process SIGALRM once `budget` has passed; its default action ends it.
void end_after(std::chrono::milliseconds budget) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(budget).count();
  itimerval timer{};
  timer.it_value.tv_sec = us / 1'000'000;
  timer.it_value.tv_usec = us % 1'000'000;
  if (setitimer(ITIMER_REAL, &timer, nullptr) != 0) _exit(126);
}

}  // namespace

TracedChild::TracedChild(const std::function<int()>& body, std::chrono::milliseconds budget) {
  std::fflush(nullptr);  // nothing buffered here is written twice by the child
  pid_ = fork();
  if (pid_ == 0) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    signal(SIGALRM, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    end_after(budget);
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

bool TracedChild::next_stop() {
  // Blocking is bounded: the child's alarm stops or ends it once its budget has passed.
  if (gone_) return false;
  pid_t r;
  do r = waitpid(pid_, &status_, __WALL);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  if (WIFSTOPPED(status_)) return true;
  gone_ = true;
  if (WIFEXITED(status_)) exit_code_ = WEXITSTATUS(status_);
  return false;
}

bool TracedChild::start() {
  return next_stop() && WSTOPSIG(status_) == SIGSTOP &&
         ptrace(PTRACE_SETOPTIONS, pid_, nullptr, as_data(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) == 0;
}

bool TracedChild::resume_to_stop(__ptrace_request request, int pass_on) {
  for (;;) {
    if (gone_ || ptrace(request, pid_, nullptr, as_data(pass_on)) != 0) return false;
    if (!next_stop()) return false;
    const int sig = WSTOPSIG(status_);
    if (sig == SIGALRM) {  // the child's budget ran out
      kill();
      return false;
    }
    if (sig == (SIGTRAP | 0x80) || sig == SIGSTOP) return true;
    pass_on = sig == SIGTRAP ? 0 : sig;
  }
}

bool TracedChild::run_to_own_stop() {
  while (resume_to_stop(PTRACE_CONT, 0)) {
    if (WSTOPSIG(status_) == SIGSTOP) return true;
  }
  return false;
}

std::optional<long> TracedChild::next_call() {
  // A stop the child gave itself is taken back, not handed on.
  while (resume_to_stop(PTRACE_SYSCALL, 0)) {
    if (WSTOPSIG(status_) == SIGSTOP) continue;
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return std::nullopt;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) return static_cast<long>(info.entry.nr);
  }
  return std::nullopt;
}

bool TracedChild::kill() {
  if (gone_) return false;
  ::kill(pid_, SIGKILL);
  while (next_stop()) {
  }
  return gone_ && !exit_code_;
}

std::optional<std::vector<long>> system_calls_of(const std::function<int()>& body, std::chrono::milliseconds limit) {
  TracedChild child(body, limit);
  if (!child.start()) return std::nullopt;
  std::vector<long> calls;
  while (auto call = child.next_call()) calls.push_back(*call);
  if (child.exit_code() != 0) return std::nullopt;
  return calls;
}

}  // namespace tvl::test
