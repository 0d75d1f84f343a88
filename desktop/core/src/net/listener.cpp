#include "net/listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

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

runtime::Task<std::pair<error_code, Tcp::socket>> accept_on(Tcp::acceptor& acceptor, runtime::Executor ex) {
  Tcp::socket socket(ex);
  for (;;) {
    auto [wait_ec] = co_await acceptor.async_wait(Tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return std::pair{wait_ec, std::move(socket)};
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Another waiter took it, or the peer gave up before it was taken: wait for the next one.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      co_return std::pair{error_code(errno, boost::system::system_category()), std::move(socket)};
    }
    error_code ec;
    socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (ec) ::close(fd);
    co_return std::pair{ec, std::move(socket)};
  }
}

}  // namespace tvl::net
