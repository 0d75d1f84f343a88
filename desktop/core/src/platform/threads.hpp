#pragma once
// Thread facilities the standard library does not offer.
// (A Windows build would use SetConsoleCtrlHandler and CreateThread with a stack size.)
#include <chrono>
#include <cstddef>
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

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. The error
// is the reason the thread could not start; `job` itself must not throw.
std::expected<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace tvl::platform
