#pragma once
// Starting a program of the project from a test, with its own environment, and waiting for it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvl::test {

class Child {
 public:
  // Starts `program` with `args`; the environment is this process's with `env` laid over it.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {});
  // Forks this process and runs `body` in the child, which then ends with its result: for tests
  // that kill a child many times, where starting a program each time would cost seconds. A body
  // that allocates much is forked before the test starts threads: a child forked while another
  // thread holds the sanitizer allocator's lock waits on that lock for ever.
  explicit Child(const std::function<int()>& body);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit code, or nothing when it did not end within `limit`. -1 for a signal.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void signal(int sig);
  // Everything the child wrote to standard output and standard error so far.
  std::string output();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string captured_;
  std::optional<int> status_;
};

// Polls `check` every few milliseconds until it holds or `limit` passes (for outside processes,
// which the virtual clock cannot drive).
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tvl::test
