#pragma once
// The program's end during a game (a quit, a sign-out, a stop signal): the live-game task's open
// segment is closed, playable, and listed in the game's index before the process ends. The task
// says how it closes when it starts; the assembly asks for the close once the shell's loop is over
// and waits for it a bounded time, since the process then ends whatever runs.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"

namespace tvl::tasks {

struct LiveRecorderState;

// How long the end of the program waits for the close: a segment's finish and the index's save.
// A close that takes longer leaves the segment as a crash would, whole up to its last fragment,
// for the next start's recovery.
inline constexpr std::chrono::milliseconds kExitCloseLimit{2'000};

class RecordingAtExit {
 public:
  using Close = std::function<runtime::Task<void>()>;
  // By the live-game task as it starts: `close` runs on `executor`.
  void set(runtime::Executor executor, Close close);
  // Once, on the main thread: starts the close and waits for it at most `limit`; whether it
  // ended in time. Without a task there is nothing to wait for.
  bool close(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::optional<runtime::Executor> executor_;
  Close close_;
};

// The live-game task's close: no capture starts after it; the running one is stopped (its open
// segment finished), its segments kept, and the game's index saved as it stands, still
// recording, so the next start finishes the game or records on into it.
runtime::Task<void> close_recording_at_exit(LiveRecorderState& st);

}  // namespace tvl::tasks
