// HttpServer sessions over plain TCP.
#include "net/server_session.hpp"

namespace tvl::net::detail {

Task<void> serve_plain(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, tcp::socket socket) {
  co_await serve(std::move(core), std::move(conn), std::move(socket));
}

}  // namespace tvl::net::detail

namespace tvl::net {

std::expected<ServerRequest, std::string> parse_request(std::string_view bytes, std::size_t body_limit) {
  detail::http::request_parser<detail::http::string_body> parser;
  parser.body_limit(body_limit);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) return std::unexpected(ec.message());
  if (!parser.is_done()) return std::unexpected(std::string("request not whole"));
  return detail::to_server_request(parser.get(), "");
}

}  // namespace tvl::net
