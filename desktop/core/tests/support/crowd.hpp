#pragma once
// A crowd of sleeping processes of this user, for measuring what a scan of the process table
// costs on a busy machine; killed and reaped when it goes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace tvl::test {

class Crowd {
 public:
  explicit Crowd(int count) {
    char program[] = "/bin/sleep";
    char span[] = "3600";
    char* argv[] = {program, span, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~Crowd() {
    for (auto pid : pids_) ::kill(pid, SIGKILL);
    for (auto pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;
  int size() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace tvl::test
