#pragma once
// Plain TCP sockets to 127.0.0.1, for tests and benchmarks that play a peer of a listener.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tvl::test {

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket connected, or connecting when `nonblocking`, to 127.0.0.1:`port`; -1 when it failed.
// Makes no allocation, so a forked child may use it.
inline int connect_loopback(std::uint16_t port, bool nonblocking = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  auto a = loopback_address(port);
  const bool failed = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
                      !(nonblocking && errno == EINPROGRESS);
  if (failed) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tvl::test
