// The owner of a loopback peer, as the kernel tells it, and the raised open-file limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/peer_user.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;

struct LoopbackListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  LoopbackListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackListener() { ::close(fd); }
  // The owner of the next connection's other end.
  std::optional<std::uint32_t> next_peer() {
    sockaddr_in remote{};
    socklen_t len = sizeof remote;
    int c = ::accept(fd, reinterpret_cast<sockaddr*>(&remote), &len);
    auto owner = platform::tcp_peer_user("127.0.0.1", port, "127.0.0.1", ntohs(remote.sin_port));
    ::close(c);
    return owner;
  }
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

TEST(TcpPeerUser, NamesTheOwnerOfTheOtherEnd) {
  LoopbackListener l;
  int own = connect_to(l.port);
  ASSERT_GE(own, 0);
  EXPECT_EQ(l.next_peer(), platform::own_user());
  ::close(own);
  EXPECT_EQ(platform::tcp_peer_user("127.0.0.1", l.port, "127.0.0.1", 1), std::nullopt);  // no such peer
  EXPECT_EQ(platform::tcp_peer_user("not an address", l.port, "127.0.0.1", 1), std::nullopt);

  if (!test::can_become_other_user()) GTEST_SKIP() << "needs root to run a child as another user";
  test::Child other([port = l.port] {
    test::become_other_user();
    int fd = connect_to(port);
    char byte;
    return fd >= 0 && ::read(fd, &byte, 1) >= 0 ? 0 : 1;  // holds the connection until closed
  });
  EXPECT_EQ(l.next_peer(), test::kOtherUser);
  EXPECT_EQ(other.wait(20s), 0);
}

// As root, the kernel names no owner for a connection whose socket is closing (FIN-WAIT-2, then
// TIME-WAIT: uid 0 stands for none), so another user's closed connection is nobody's, not ours.
TEST(TcpPeerUser, AnotherUsersClosedConnectionHasNoOwnerEvenForRoot) {
  TVL_SKIP_UNLESS_ROOT();
  LoopbackListener l;
  test::Child other([port = l.port] {
    test::become_other_user();
    int fd = connect_to(port);
    return fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0 ? 0 : 1;  // sends, closes, ends
  });
  ASSERT_EQ(other.wait(20s), 0);
  sockaddr_in remote{};
  socklen_t len = sizeof remote;
  int c = ::accept(l.fd, reinterpret_cast<sockaddr*>(&remote), &len);
  ASSERT_GE(c, 0);
  const auto remote_port = ntohs(remote.sin_port);
  // The request and then the end: the other side has closed and waits in FIN-WAIT-2.
  char buf[8];
  ASSERT_EQ(::read(c, buf, sizeof buf), 1);
  ASSERT_EQ(::read(c, buf, sizeof buf), 0);
  EXPECT_EQ(platform::tcp_peer_user("127.0.0.1", l.port, "127.0.0.1", remote_port), std::nullopt);
  ::close(c);  // and now in TIME-WAIT
  EXPECT_EQ(platform::tcp_peer_user("127.0.0.1", l.port, "127.0.0.1", remote_port), std::nullopt);
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(platform::raise_open_file_limit());
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

}  // namespace
}  // namespace tvl
