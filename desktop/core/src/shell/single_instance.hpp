#pragma once
// One running copy per user: the first start claims a lock and a Unix socket; a later start
// hands its arguments and working folder to the running copy over the socket and ends.
// (A Windows build would use a named mutex and a named pipe.)
#include <atomic>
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

class SingleInstance {
 public:
  using OnSecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The arguments went to the running copy.
  struct HandedOver {};

  // Claims the guard at `socket` (its lock file sits beside it), or hands `args` and `cwd` to
  // the copy that holds it. The error is why neither worked.
  static std::expected<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> claim(
      const std::filesystem::path& socket, const std::vector<std::string>& args, const std::string& cwd);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts taking second starts on a thread of its own; `on_second` runs on that thread.
  void listen(OnSecondStart on_second);
  void stop();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket);
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// $XDG_RUNTIME_DIR/ai.quellfor.desktop.sock (the folder is made when missing), else the
// temporary folder with the user id in the name.
std::filesystem::path single_instance_socket(const std::optional<std::string>& runtime_dir);

}  // namespace tvl::shell
