#pragma once
// Which local user owns the other end of a loopback TCP connection, and the open-file limit.
// (A Windows build would use GetExtendedTcpTable with the owning process and that process's
// token, and has no descriptor limit to raise.)
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::platform {

// The user id owning the socket at `remote` that is connected to `local` (both IPv4 loopback
// addresses of this machine); none when the connection is not established (a closing socket has
// no owner) or the kernel does not say.
std::optional<std::uint32_t> tcp_peer_user(std::string_view local_address, std::uint16_t local_port,
                                           std::string_view remote_address, std::uint16_t remote_port);

// The user id this process runs as.
std::uint32_t own_user();

// Raises the soft limit of open files to the hard one; false when the system refused.
bool raise_open_file_limit();

}  // namespace tvl::platform
