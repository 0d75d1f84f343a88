#pragma once
// One running copy per user: the first start claims a lock and a Unix socket; a later start
// hands its arguments and working folder to the running copy over the socket and ends. It fails
// closed: a start that finds the lock held and cannot hand over ends too, and only a lock no
// process holds lets a new copy start. The data folder holds a lock of its own, naming the socket
// of the copy that holds it, so two starts that took different runtime folders still find each
// other. (A Windows build would use a named mutex and a named pipe.)
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tvl::shell {

// How long a second start tries to reach the running copy and waits for its answer.
inline constexpr std::chrono::milliseconds kHandOverLimit{5'000};

class SingleInstance {
 public:
  using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The arguments went to the running copy.
  struct HandedOver {};

  // Claims the guard at `socket` (its lock file sits beside it) and the data folder's lock at
  // `data_lock` (none: only the socket's), or hands `args` and `cwd` within `limit` to the copy that
  // holds either. The error is why neither worked: the caller ends without starting anything. A
  // lock file or running copy of another user is refused; a data folder that cannot hold its lock
  // (a read-only disk) leaves the socket's lock alone to guard.
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> claim(
      const std::filesystem::path& socket, const std::vector<std::string>& args, const std::string& cwd,
      std::chrono::milliseconds limit = kHandOverLimit, const std::filesystem::path& data_lock = {});

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts taking second starts on a thread of its own; `on_second` runs on that thread.
  void listen(OnSecondStart on_second);
  void stop();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket);
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> claim_socket(
      const std::filesystem::path& socket, const std::vector<std::string>& args, const std::string& cwd,
      std::chrono::milliseconds limit);
  int lock_fd_;
  int data_lock_fd_ = -1;
  int listen_fd_;
  std::filesystem::path socket_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};  // a byte on this pipe wakes the listening thread to stop
  std::thread thread_;
};

// The guard's socket in the member's private runtime folder (files::private_runtime_folder).
std::filesystem::path single_instance_socket(const std::filesystem::path& private_folder);

// The data folder's own lock of the guard.
std::filesystem::path single_instance_data_lock(const std::filesystem::path& data_folder);

// The longest private folder, in bytes, whose socket path fits a Unix socket address.
std::size_t single_instance_folder_limit();

}  // namespace tvl::shell
