/*
 * Runs child processes for tests, either a program started with posix_spawn or a fork of the test
 * itself, and gathers their standard output and error through one pipe. The parent's read end is
 * non-blocking, so output takes what is there and returns the whole text so far. wait polls for
 * the exit and drains the pipe between polls; the status it stores tells the other methods that
 * the pid is already reaped.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tvl::test {

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Merging through a map lets env replace an inherited value instead of leaving the name in the
  // environment twice.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipefd[2];
  // O_CLOEXEC closes both pipe ends in the started program, while the copies made on 1 and 2 stay
  // open.
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  out_fd_ = pipefd[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

Child::Child(const std::function<int()>& body) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // nothing buffered here is written twice by the child
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // process.
    _exit(body());
  }
  close(pipefd[1]);
  out_fd_ = pipefd[0];
  if (pid_ < 0) throw std::runtime_error("fork failed");
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  // Once reaped, the pid may belong to another process, so the kill is made only while no status
  // is stored.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

std::string Child::output() {
  char buf[4096];
  for (;;) {
    auto n = read(out_fd_, buf, sizeof buf);
    // Ends at end of file and also at an empty pipe, which a non-blocking read reports as -1.
    if (n <= 0) break;
    captured_.append(buf, static_cast<std::size_t>(n));
  }
  return captured_;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    auto r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      // Picks up what the child wrote between the last drain and its exit.
      output();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // Without this drain a child that writes much would block on a full pipe and not exit.
    output();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::signal(int sig) {
  if (!status_) kill(pid_, sig);
}

// The check comes before the time, so it runs at least once even with a zero limit.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tvl::test
