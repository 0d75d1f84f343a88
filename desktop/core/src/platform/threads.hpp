#pragma once
// Thread facilities the standard library does not offer.
// (A Windows build would use SetConsoleCtrlHandler and CreateThread with a stack size.)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tvl::platform {

// Blocks the signals that ask the program to stop (SIGINT, SIGTERM) in the calling thread, so
// threads started afterwards inherit the mask and one loop can take them. Call before any
// thread exists.
void block_stop_signals();

// Lets every thread started afterwards share one heap beside the main thread's, in place of one
// heap a thread: the program's threads mostly wait, and each heap of its own keeps pages resident.
// Call before any thread exists.
void share_thread_heaps();

// Processor time the calling thread has used so far.
std::chrono::nanoseconds thread_cpu_time();

// Asks the scheduler to run the calling thread in turns of at most `turn` while this lives: a
// thread woken from a wait then gets the processor sooner, for no more than its fair share.
// Threads started meanwhile keep the request. The thread's former turns come back at the end.
// Where the system takes no such request the thread runs as before.
// (A Windows build would join the multimedia class scheduler's "Capture" task instead.)
class ShortTurnsScope {
 public:
  explicit ShortTurnsScope(std::chrono::nanoseconds turn);
  ~ShortTurnsScope();
  ShortTurnsScope(const ShortTurnsScope&) = delete;
  ShortTurnsScope& operator=(const ShortTurnsScope&) = delete;

 private:
  bool changed_ = false;
  std::uint64_t previous_ns_ = 0;  // the turn the thread had
};

// Puts the whole process below normal priority: every thread it has now and every thread started
// afterwards, but those started by a job of `run_at_normal_priority`. False when the system
// refused it for the calling thread.
// (A Windows build would set the process's class to BELOW_NORMAL_PRIORITY_CLASS.)
bool lower_process_priority();

// Runs `job` on a thread that kept the priority the process started with and waits for it to
// end: the threads the job starts keep that priority, while the rest of the process runs below
// it. For the capture's threads, which must keep pace with a game that takes every core. Before
// the process was lowered, `job` runs on the caller. An exception from `job` reaches the caller.
// (A Windows build would run `job` on the caller and raise the threads it starts by two steps,
// back to the normal level, with SetThreadPriority.)
void run_at_normal_priority(const std::function<void()>& job);

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. The error
// is the reason the thread could not start; `job` itself must not throw.
std::expected<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace tvl::platform
