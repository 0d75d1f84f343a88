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

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. The error
// is the reason the thread could not start; `job` itself must not throw.
std::expected<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace tvl::platform
