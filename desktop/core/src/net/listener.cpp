#include "net/listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>

namespace tvl::net {

namespace asio = boost::asio;
using boost::system::error_code;

error_code listen_on(Tcp::acceptor& acceptor, const Tcp::endpoint& endpoint) {
  error_code ec;
  int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return error_code(errno, boost::system::system_category());
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

namespace {

// Refused connections closed in a row before the accepting task lets other work run.
constexpr int kRefusedPerTurn = 64;

using EndOf = int (*)(int, sockaddr*, socklen_t*);

std::optional<Tcp::endpoint> end_of(int fd, EndOf get) {
  Tcp::endpoint end;
  auto length = static_cast<socklen_t>(end.capacity());
  if (get(fd, end.data(), &length) != 0) return std::nullopt;
  end.resize(length);
  return end;
}

bool taken(int fd, const PeerFilter& filter) {
  if (!filter) return true;
  auto local = end_of(fd, ::getsockname);
  auto remote = end_of(fd, ::getpeername);
  return local && remote && filter(*local, *remote);
}

}  // namespace

runtime::Task<std::pair<error_code, Tcp::socket>> accept_on(Tcp::acceptor& acceptor, runtime::Executor ex,
                                                          const PeerFilter& filter) {
  Tcp::socket socket(ex);
  for (int refused = 0;;) {
    if (!acceptor.is_open()) co_return std::pair{error_code(asio::error::operation_aborted), std::move(socket)};
    // Taken before any wait: the listener is told ready once for however many connections wait in
    // its queue, and a refused one costs no more than its look.
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        auto [wait_ec] = co_await acceptor.async_wait(Tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return std::pair{wait_ec, std::move(socket)};
        refused = 0;
        continue;
      }
      // Interrupted, or the peer gave up before it was taken: the next one.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      co_return std::pair{error_code(errno, boost::system::system_category()), std::move(socket)};
    }
    if (!taken(fd, filter)) {
      ::close(fd);
      if (++refused == kRefusedPerTurn) {
        refused = 0;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
      continue;
    }
    error_code ec;
    socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (ec) ::close(fd);
    co_return std::pair{ec, std::move(socket)};
  }
}

}  // namespace tvl::net
