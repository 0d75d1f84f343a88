// HttpServer sessions over plain TCP.
#include "net/server_session.hpp"

namespace tvl::net::detail {

Task<void> serve_plain(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, tcp::socket socket) {
  co_await serve(std::move(core), std::move(conn), std::move(socket));
}

}  // namespace tvl::net::detail
