// The owner of a loopback peer from the kernel's socket diagnostics (netlink): one query for the
// exact pair of ends, answered from the kernel's hash of connections, so a refused connection
// costs the same however many sockets the machine holds. Only an established connection has an
// owner: a closing one (FIN-WAIT-2, TIME-WAIT) is reported with uid 0, which would pass for
// root's own, and one the kernel no longer knows has none.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/peer_user.hpp"

namespace tvl::platform {

namespace {

// How long the kernel's answer may take; it comes at once unless the system is broken.
constexpr timeval kDiagAnswerLimit{1, 0};

std::optional<in_addr> ipv4(std::string_view text) {
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return a;
}

// Asks for the one established socket whose source is `src` and destination `dst`.
std::optional<std::uint32_t> diag_owner(in_addr src, std::uint16_t sport, in_addr dst, std::uint16_t dport) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kDiagAnswerLimit, sizeof kDiagAnswerLimit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << TCP_ESTABLISHED;
  ask.request.id.idiag_sport = htons(sport);
  ask.request.id.idiag_dport = htons(dport);
  std::memcpy(ask.request.id.idiag_src, &src, sizeof src);
  std::memcpy(ask.request.id.idiag_dst, &dst, sizeof dst);
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::uint32_t> owner;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    alignas(nlmsghdr) char answer[8192];
    auto n = ::recv(fd, answer, sizeof answer, 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(answer);
      auto left = static_cast<unsigned>(n);
      for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
        auto* msg = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        if (msg->id.idiag_sport == htons(sport) && msg->id.idiag_dport == htons(dport) &&
            msg->idiag_state == TCP_ESTABLISHED) {
          owner = msg->idiag_uid;
          break;
        }
      }
    }
  }
  ::close(fd);
  return owner;
}

}  // namespace

std::optional<std::uint32_t> tcp_peer_user(std::string_view local_address, std::uint16_t local_port,
                                           std::string_view remote_address, std::uint16_t remote_port) {
  auto local = ipv4(local_address), remote = ipv4(remote_address);
  if (!local || !remote) return std::nullopt;
  // The peer's socket sees the connection the other way round: its source is our remote end.
  return diag_owner(*remote, remote_port, *local, local_port);
}

std::uint32_t own_user() { return ::geteuid(); }

bool raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace tvl::platform
