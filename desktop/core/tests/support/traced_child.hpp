#pragma once
// A forked child that stops for this process at the entry of each of its system calls: for tests
// that kill a child between two of its calls, or check the order of the calls it makes. What a
// process does to its files can only change at those points.
#include <sys/ptrace.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tvl::test {

class TracedChild {
 public:
  // Forks; the child stops until `start`, then runs `body` and ends with its result. The child
  // ends itself once `budget` has passed, so no wait on it outlasts the budget.
  TracedChild(const std::function<int()>& body, std::chrono::milliseconds budget);
  ~TracedChild();  // kills the child if it still runs
  TracedChild(const TracedChild&) = delete;
  TracedChild& operator=(const TracedChild&) = delete;

  // Waits for the child's first stop and asks for its system-call stops; false when it did not
  // stop within its budget or cannot be traced.
  bool start();
  // Lets the child run untraced until it stops itself with SIGSTOP; false once it ended or ran
  // out of its budget. Other signals on the way are handed on.
  bool run_to_own_stop();
  // Lets the child run to the entry of its next system call and answers the call's number; none
  // once the child ended or ran out of its budget. Signals on the way are handed on.
  std::optional<long> next_call();
  // Kills the child where it stands and waits for it to go.
  bool kill();
  // The exit code once the child ended by itself.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  // Waits for the child's next stop or end; false once it ended.
  bool next_stop();
  // Resumes the child with `request` and waits for its next stop that is not a signal to hand
  // on; false once it ended or its budget ran out.
  bool resume_to_stop(__ptrace_request request, int pass_on);

  pid_t pid_ = -1;
  int status_ = 0;
  bool gone_ = false;
  std::optional<int> exit_code_;
};

// The numbers of the system calls `body` makes in a traced child, in order, until it ends; none
// when it did not end well within `limit`.
std::optional<std::vector<long>> system_calls_of(const std::function<int()>& body, std::chrono::milliseconds limit);

}  // namespace tvl::test
