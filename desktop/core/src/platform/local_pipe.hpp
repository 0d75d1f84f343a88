#pragma once
// The client end of a local pipe to another program of this user (the Discord client's IPC).
// (A Windows build would open \\?\pipe\<name> with CreateFileW for reading and writing, no
// sharing, overlapped I/O and the identification security level.)
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace tvl::platform {

class System;

// One open pipe. Its I/O runs on the executor of the task that opened it.
class LocalPipe {
 public:
  virtual ~LocalPipe() = default;
  // Waits for bytes and reads at most `into.size()` of them: the count, 0 when the other end
  // closed the pipe, nothing on a failure. No limit of its own: the caller bounds the wait, and
  // cancelling it ends the wait with operation_aborted without losing a byte.
  virtual runtime::Task<std::optional<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
  // Writes every byte; false on a failure. Cancellable like a read, after which part of the
  // bytes may have been written.
  virtual runtime::Task<bool> write_all(std::span<const std::uint8_t> bytes) = 0;
};

class LocalPipes {
 public:
  virtual ~LocalPipes() = default;
  // Opens the pipe called `name` (for example "discord-ipc-0") without waiting for its owner;
  // nothing when no such pipe exists, nobody serves it, it is busy, or it belongs to another
  // user.
  virtual runtime::Task<std::unique_ptr<LocalPipe>> open(std::string name) = 0;
};

// The folders a pipe is looked for in, in order: the user's runtime folder, the temporary
// folder, then the runtime folders of the Discord client's Flatpak and Snap packages.
std::vector<std::filesystem::path> local_pipe_folders(const System& system);

}  // namespace tvl::platform
