#include "shell/single_instance.hpp"
// The Linux form of the guard: a lock file taken with flock and a Unix socket beside it that only
// this user may reach (peer uid checked).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "json/json.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/thread.hpp"

namespace tvl::shell {

namespace {

using namespace std::chrono_literals;
// The listening thread sleeps until a second start or `stop`; the bound only caps one wait.
constexpr int kPollMs = 30'000;
// A second start sends its arguments at once; a peer silent for longer is dropped.
constexpr auto kSecondStartRead = 1s;
// Between tries to reach a copy that holds the lock but does not listen yet.
constexpr auto kConnectRetry = 50ms;

// Whether the process at the other end of a Unix socket runs as this user.
bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

constexpr std::string_view kSocketName = "instance.sock";
// The guard's lock in the data folder, naming the socket of the copy that holds it.
constexpr std::string_view kDataLockName = "instance.lock";
// The longest path a Unix socket address holds, its ending zero left out.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// The address of `socket`; the error names the path and its length when it does not fit.
std::expected<void, std::string> make_address(const std::filesystem::path& socket, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto& s = socket.native();
  if (s.size() > kLongestSocketPath)
    return std::unexpected(s + ": socket path too long (" + std::to_string(s.size()) + " bytes, at most " +
                           std::to_string(kLongestSocketPath) + ")");
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return {};
}

// Reads until the peer closes its side or `limit` passes.
std::string read_all(int fd, std::chrono::steady_clock::duration limit) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (out.size() < (1u << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens the lock file at `path`, made when missing; the error says why it cannot serve, and
// whether that is because it is another user's.
struct LockError {
  std::string text;
  bool foreign = false;
};

std::expected<int, LockError> open_lock(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(LockError{errno_text("lock file")});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(LockError{"the lock file belongs to another user", true});
  }
  return fd;
}

std::expected<void, std::string> hand_over(const std::filesystem::path& socket, const std::vector<std::string>& args,
                                           const std::string& cwd, std::chrono::milliseconds limit) {
  sockaddr_un addr;
  if (auto made = make_address(socket, addr); !made) return std::unexpected(made.error());
  auto end = std::chrono::steady_clock::now() + limit;
  // The running copy may still be starting: its socket appears shortly after its lock.
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_own_user(fd)) {
        ::close(fd);
        return std::unexpected("the guard's socket belongs to another user");
      }
      json::Json msg{{"args", args}, {"cwd", cwd}};
      bool sent = write_all(fd, json::write_compact(msg));
      ::shutdown(fd, SHUT_WR);
      auto left = std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      auto answer = sent ? read_all(fd, left) : std::string();
      ::close(fd);
      if (answer == "ok\n") return {};
      return std::unexpected("the running copy did not answer");
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > end) return std::unexpected("the running copy does not listen");
    std::this_thread::sleep_for(kConnectRetry);
  }
}

// The socket the holder of the data folder's lock wrote in it: one absolute path and a line end.
std::optional<std::filesystem::path> named_socket(int lock_fd) {
  char text[kLongestSocketPath + 2];
  const auto n = ::pread(lock_fd, text, sizeof text, 0);
  if (n < 2 || text[n - 1] != '\n') return std::nullopt;
  const std::string_view path(text, static_cast<std::size_t>(n - 1));
  if (!path.starts_with('/') || path.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos)
    return std::nullopt;
  return std::filesystem::path(std::string(path));
}

// Names `socket` in the data folder's lock, for a later start that took another runtime folder.
void name_socket(int lock_fd, const std::filesystem::path& socket) {
  const auto text = socket.native() + "\n";
  const bool named = ::ftruncate(lock_fd, 0) == 0 &&
                     ::pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  if (!named)
    log::warn(log::kShellTarget, "guard socket not named in the data folder", {{"error", std::strerror(errno)}});
}

// Hands over to the copy that holds the data folder's lock, at the socket it names there. It names
// the socket once its guard is claimed, so a start that comes in between reads again until then.
std::expected<void, std::string> hand_over_named(int lock_fd, const std::vector<std::string>& args,
                                                 const std::string& cwd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (auto socket = named_socket(lock_fd)) return hand_over(*socket, args, cwd, std::max(left, 0ms));
    if (left.count() <= 0) return std::unexpected("the running copy names no socket");
    std::this_thread::sleep_for(kConnectRetry);
  }
}

}  // namespace

std::filesystem::path single_instance_socket(const std::filesystem::path& private_folder) {
  return private_folder / kSocketName;
}

std::filesystem::path single_instance_data_lock(const std::filesystem::path& data_folder) {
  return data_folder / kDataLockName;
}

std::size_t single_instance_folder_limit() { return kLongestSocketPath - 1 - kSocketName.size(); }

std::expected<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>, std::string>
SingleInstance::claim(const std::filesystem::path& socket, const std::vector<std::string>& args,
                      const std::string& cwd, std::chrono::milliseconds limit,
                      const std::filesystem::path& data_lock) {
  if (data_lock.empty()) return claim_socket(socket, args, cwd, limit);
  auto data_fd = open_lock(data_lock);
  if (!data_fd && data_fd.error().foreign) return std::unexpected(data_fd.error().text);
  if (data_fd && ::flock(*data_fd, LOCK_EX | LOCK_NB) != 0) {
    const auto failure = errno;
    if (failure == EWOULDBLOCK) {
      auto handed = hand_over_named(*data_fd, args, cwd, limit);
      ::close(*data_fd);
      if (!handed) return std::unexpected(handed.error());
      return HandedOver{};
    }
    ::close(*data_fd);
    data_fd = std::unexpected(LockError{"lock: " + std::string(std::strerror(failure))});
  }
  if (!data_fd) {
    log::warn(log::kShellTarget, "data folder lock not taken", {{"error", data_fd.error().text}});
    return claim_socket(socket, args, cwd, limit);
  }
  auto claimed = claim_socket(socket, args, cwd, limit);
  auto* guard = claimed ? std::get_if<std::unique_ptr<SingleInstance>>(&*claimed) : nullptr;
  if (!guard) {
    ::close(*data_fd);
    return claimed;
  }
  name_socket(*data_fd, socket);
  (*guard)->data_lock_fd_ = *data_fd;
  return claimed;
}

std::expected<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>, std::string>
SingleInstance::claim_socket(const std::filesystem::path& socket, const std::vector<std::string>& args,
                             const std::string& cwd, std::chrono::milliseconds limit) {
  auto lock_path = socket;
  lock_path += ".lock";
  auto opened = open_lock(lock_path);
  if (!opened) return std::unexpected(opened.error().text);
  const int lock_fd = *opened;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    auto failure = errno;
    ::close(lock_fd);
    if (failure != EWOULDBLOCK) return std::unexpected("lock: " + std::string(std::strerror(failure)));
    auto handed = hand_over(socket, args, cwd, limit);
    if (!handed) return std::unexpected(handed.error());
    return HandedOver{};
  }
  // We hold the lock: a socket file left over is stale.
  ::unlink(socket.c_str());
  sockaddr_un addr;
  if (auto made = make_address(socket, addr); !made) {
    ::close(lock_fd);
    return std::unexpected(made.error());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  mode_t old = ::umask(0077);
  int bound = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (fd < 0 || bound != 0 || ::listen(fd, 8) != 0) {
    auto why = errno_text("socket");
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return std::unexpected(why);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  stop();
  ::unlink(socket_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
  if (data_lock_fd_ >= 0) ::close(data_lock_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void SingleInstance::stop() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
}

void SingleInstance::listen(OnSecondStart on_second) {
  thread_ = runtime::start_thread("tvl-instance", [this, on_second = std::move(on_second)] {
    while (!stop_) {
      // Without a wake pipe the wait is short, so that `stop` is still seen in time.
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const bool wakeable = wake_[0] >= 0;
      if (poll(p, wakeable ? 2 : 1, wakeable ? kPollMs : 200) <= 0 || !(p[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!peer_is_own_user(fd)) {
        ::close(fd);
        continue;
      }
      auto text = read_all(fd, kSecondStartRead);
      auto msg = json::parse(text);
      std::vector<std::string> args;
      std::string cwd;
      bool ok = msg && msg->is_object() && msg->contains("args") && (*msg)["args"].is_array();
      if (ok) {
        for (const auto& a : (*msg)["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
        if (msg->contains("cwd") && (*msg)["cwd"].is_string()) cwd = (*msg)["cwd"].get<std::string>();
      }
      if (ok) write_all(fd, "ok\n");
      ::close(fd);
      if (ok) {
        log::info(log::kShellTarget, "second start", {{"args", static_cast<std::uint64_t>(args.size())}});
        on_second(std::move(args), std::move(cwd));
      }
    }
  });
}

}  // namespace tvl::shell
