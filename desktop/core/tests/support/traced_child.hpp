#pragma once
// A forked child that stops for this process at the entry of each of its system calls: for tests
// that kill a child between two of its calls, or check the order of the calls it makes. What a
// process does to its files can only change at those points.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tvl::test {

class TracedChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Forks; the child stops until `start`, then runs `body` and ends with its result.
  explicit TracedChild(const std::function<int()>& body);
  ~TracedChild();  // kills the child if it still runs
  TracedChild(const TracedChild&) = delete;
  TracedChild& operator=(const TracedChild&) = delete;

  // Waits for the child's first stop and asks for its system-call stops; false when it did not
  // stop before `limit` or cannot be traced.
  bool start(Deadline limit);
  // Lets the child run to the entry of its next system call and answers the call's number; none
  // once the child ended or did not get there before `limit`. Signals on the way are handed on.
  std::optional<long> next_call(Deadline limit);
  // Kills the child where it stands and waits (at most until `limit`) for it to go.
  bool kill(Deadline limit);
  // The exit code once the child ended by itself.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  bool next_stop(Deadline limit);

  pid_t pid_ = -1;
  int status_ = 0;
  bool gone_ = false;
  std::optional<int> exit_code_;
};

// The numbers of the system calls `body` makes in a traced child, in order, until it ends; none
// when it did not end well before `limit`.
std::optional<std::vector<long>> system_calls_of(const std::function<int()>& body, std::chrono::milliseconds limit);

}  // namespace tvl::test
