// HttpServer sessions over TLS, and the TLS context of a server identity.
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/server_session.hpp"

namespace tvl::net::detail {

namespace ssl = asio::ssl;
using TlsStream = ssl::stream<tcp::socket>;

// The context is handed back type-erased, and serve_tls casts core->tls back to ssl::context
// unchecked, so that pointer must hold nothing else.
std::expected<std::shared_ptr<void>, std::string> make_tls_context(const TlsIdentity& identity) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3, ec);
  ctx->use_certificate_chain(asio::buffer(identity.cert_chain_pem), ec);
  if (ec) return std::unexpected("server certificate: " + ec.message());
  // Loaded after the certificate, so OpenSSL also rejects a key that does not match it.
  ctx->use_private_key(asio::buffer(identity.key_pem), ssl::context::pem, ec);
  if (ec) return std::unexpected("server key: " + ec.message());
  return std::static_pointer_cast<void>(ctx);
}

Task<void> serve_tls(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, tcp::socket socket) {
  auto& ctx = *std::static_pointer_cast<ssl::context>(core->tls);
  TlsStream stream(std::move(socket), ctx);
  asio::steady_timer timer(conn->strand);
  timer.expires_after(core->options.read_timeout);
  // Captures the local stream by reference, so it may only be called while this frame still owns
  // the stream.
  conn->close_socket = [&stream] {
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  };
  // On expiry the close makes the pending handshake finish with an error, which ends the session;
  // a cancelled wait arrives with ec set and does nothing.
  timer.async_wait([&stream](boost::system::error_code ec) {
    if (ec) return;
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  });
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, tuple_awaitable);
  timer.cancel();
  // Cleared before the stream is moved into serve, since the closure would otherwise refer to a
  // moved-from object.
  conn->close_socket = nullptr;
  if (ec) co_return;
  co_await serve(std::move(core), std::move(conn), std::move(stream));
}

}  // namespace tvl::net::detail
