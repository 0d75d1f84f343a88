#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <vector>

#include "platform/factories.hpp"
#include "platform/local_pipe.hpp"
#include "platform/system.hpp"

namespace tvl::platform {

namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

// Linux: the Discord client's Unix stream sockets, in the user's runtime folder, in the
// temporary folder, and in the runtime folders of its sandboxed packages.
class UnixPipe final : public LocalPipe {
 public:
  explicit UnixPipe(Socket socket) : socket_(std::move(socket)) {}

  runtime::Task<std::optional<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::nullopt;
    co_return n;
  }

  runtime::Task<bool> write_all(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    co_return !ec && n == bytes.size();
  }

 private:
  Socket socket_;
};

// Whether the process serving the socket runs as this user: a socket in a shared temporary
// folder may have been put there by anyone.
bool served_by_this_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

class UnixPipes final : public LocalPipes {
 public:
  explicit UnixPipes(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

  runtime::Task<std::unique_ptr<LocalPipe>> open(std::string name) override {
    auto ex = co_await asio::this_coro::executor;
    for (const auto& folder : folders_) {
      auto path = (folder / name).string();
      if (path.size() >= sizeof(sockaddr_un{}.sun_path)) continue;
      // Non-blocking from the start, so a full backlog answers "busy" instead of waiting.
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      Socket socket(ex);
      boost::system::error_code ec;
      socket.assign(asio::local::stream_protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      socket.non_blocking(true, ec);
      if (ec) continue;
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      path.copy(addr.sun_path, path.size());
      if (::connect(socket.native_handle(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) continue;
      if (!served_by_this_user(socket.native_handle())) continue;
      co_return std::make_unique<UnixPipe>(std::move(socket));
    }
    co_return nullptr;
  }

 private:
  std::vector<std::filesystem::path> folders_;
};

// An absolute folder named by the environment variable `name`, if any.
std::optional<std::filesystem::path> env_folder(const System& system, std::string_view name) {
  auto v = system.env(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

// Where the Discord client's Flatpak and Snap packages put its sockets, under the runtime folder.
constexpr std::string_view kSandboxFolders[] = {"app/com.discordapp.Discord", "snap.discord"};

}  // namespace

std::vector<std::filesystem::path> local_pipe_folders(const System& system) {
  std::vector<std::filesystem::path> folders;
  auto runtime_dir = env_folder(system, "XDG_RUNTIME_DIR");
  if (runtime_dir) folders.push_back(*runtime_dir);
  auto temp = env_folder(system, "TMPDIR").value_or("/tmp");
  if (folders.empty() || folders.front() != temp) folders.push_back(temp);
  if (runtime_dir)
    for (auto sandbox : kSandboxFolders) folders.push_back(*runtime_dir / sandbox);
  return folders;
}

std::unique_ptr<LocalPipes> make_local_pipes(const System& system) {
  return std::make_unique<UnixPipes>(local_pipe_folders(system));
}

}  // namespace tvl::platform
