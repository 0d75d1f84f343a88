#include "net/server.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/system_error.hpp>

#include "net/listener.hpp"
#include "net/server_core.hpp"

namespace tvl::net {

namespace detail {

std::string serialize(const ServerResponse& r, bool head_only, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " ";
  out += std::string_view(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(r.status)));
  out += "\r\n";
  for (const auto& h : r.headers) out += h.name + ": " + h.value + "\r\n";
  bool no_body = (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
  if (!no_body && r.body_source && !find_header(r.headers, "content-length"))
    out += "Transfer-Encoding: chunked\r\n";
  else if (!no_body && !find_header(r.headers, "content-length"))
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (close && !find_header(r.headers, "connection")) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only && !no_body && !r.body_source) out.append(r.body, 0, r.cut_after.value_or(r.body.size()));
  return out;
}

}  // namespace detail

namespace {

using namespace detail;

// After a failed accept (out of descriptors, say) the loop waits this long instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);

// The options' peer check as the listener's filter.
PeerFilter peer_filter(const ServerCore& core) {
  if (!core.options.peer_check) return {};
  return [&check = core.options.peer_check](const tcp::endpoint& local, const tcp::endpoint& remote) {
    return check(TcpPeer{local.address().to_string(), local.port(), remote.address().to_string(), remote.port()});
  };
}

runtime::Task<void> accept_loop(std::shared_ptr<ServerCore> core, std::shared_ptr<tcp::acceptor> acceptor) {
  const auto filter = peer_filter(*core);
  for (;;) {
    auto conn = std::make_shared<Conn>(asio::make_strand(core->ex));
    auto [ec, socket] = co_await accept_on(*acceptor, conn->strand, filter);
    if (ec) {
      if (!acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptBackoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    bool full = false;
    auto id = core->add(conn, full);
    if (!id) {
      socket.close(ec);
      if (full) continue;
      co_return;
    }
    // Started from the connection's strand, where stop() emits its cancellation.
    asio::post(conn->strand, [core, conn, id = *id, socket = std::move(socket)]() mutable {
      auto session = core->tls ? serve_tls(core, conn, std::move(socket)) : serve_plain(core, conn, std::move(socket));
      asio::co_spawn(conn->strand, std::move(session),
                     asio::bind_cancellation_slot(conn->signal.slot(),
                                                  [core, id](std::exception_ptr) { core->remove(id); }));
    });
  }
}

class Server final : public HttpServer {
 public:
  Server(std::shared_ptr<ServerCore> core, std::shared_ptr<tcp::acceptor> acceptor,
         asio::strand<runtime::Executor> strand, std::uint16_t port)
      : core_(std::move(core)), acceptor_(std::move(acceptor)), strand_(strand), port_(port) {}
  ~Server() override { stop(); }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    std::map<std::uint64_t, std::shared_ptr<Conn>> conns;
    {
      std::lock_guard lk(core_->m);
      if (core_->stopped) return;
      core_->stopped = true;
      conns = core_->conns;
    }
    asio::post(strand_, [acceptor = acceptor_] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    for (auto& [id, conn] : conns) {
      asio::post(conn->strand, [conn] {
        conn->signal.emit(asio::cancellation_type::terminal);
        if (conn->close_socket) conn->close_socket();
      });
    }
  }

 private:
  std::shared_ptr<ServerCore> core_;
  std::shared_ptr<tcp::acceptor> acceptor_;
  asio::strand<runtime::Executor> strand_;
  std::uint16_t port_;
};

}  // namespace

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(runtime::Executor ex, Options options,
                                                                         Handler handler) {
  auto core = std::make_shared<ServerCore>();
  core->ex = ex;
  core->handler = std::move(handler);
  if (options.tls) {
    auto ctx = make_tls_context(*options.tls);
    if (!ctx) return std::unexpected(ctx.error());
    core->tls = *ctx;
  }
  core->options = std::move(options);
  auto strand = asio::make_strand(ex);
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(core->options.address, ec);
  if (!ec) ec = listen_on(*acceptor, tcp::endpoint(address, core->options.port));
  if (ec) return std::unexpected(ec.message());
  auto port = acceptor->local_endpoint().port();
  asio::co_spawn(strand, accept_loop(core, acceptor), asio::detached);
  return std::make_unique<Server>(core, acceptor, strand, port);
}

}  // namespace tvl::net
