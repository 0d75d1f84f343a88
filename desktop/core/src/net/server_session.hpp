#pragma once
// The connection loop of HttpServer over any stream: read a request (bounded in time and size),
// answer it through the handler, or turn it into a WebSocket. Included by the two session sources
// only (Boost.Beast compiles slowly; one instantiation per stream type).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <deque>

#include "net/server_core.hpp"

namespace tvl::net::detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using runtime::Task;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

template <class Stream>
class Socket final : public WebSocket, public std::enable_shared_from_this<Socket<Stream>> {
 public:
  Socket(Stream stream, asio::strand<runtime::Executor> strand) : ws_(std::move(stream)), strand_(strand) {}

  websocket::stream<Stream>& ws() { return ws_; }

  Task<std::expected<std::string, std::string>> read() override {
    auto r = co_await asio::co_spawn(strand_, do_read(this->shared_from_this()), asio::use_awaitable);
    co_return r;
  }

  void write(std::string message) override { queue(std::move(message), false); }
  void close() override { queue({}, true); }

 private:
  static Task<std::expected<std::string, std::string>> do_read(std::shared_ptr<Socket> self) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await self->ws_.async_read(buffer, tuple_awaitable);
    if (ec) co_return std::unexpected(ec.message());
    co_return beast::buffers_to_string(buffer.data());
  }

  void queue(std::string message, bool close) {
    {
      std::lock_guard lk(m_);
      if (closing_) return;
      closing_ = close;
      out_.push_back(std::move(message));
      if (writing_) return;
      writing_ = true;
    }
    asio::co_spawn(strand_, drain(this->shared_from_this()), asio::detached);
  }

  // Sends the queued messages in order; a close marker ends the socket.
  static Task<void> drain(std::shared_ptr<Socket> self) {
    for (;;) {
      std::string message;
      bool last = false;
      {
        std::lock_guard lk(self->m_);
        if (self->out_.empty()) {
          self->writing_ = false;
          co_return;
        }
        message = std::move(self->out_.front());
        self->out_.pop_front();
        last = self->closing_ && self->out_.empty();
      }
      if (last) {
        auto [ec] = co_await self->ws_.async_close(websocket::close_code::normal, tuple_awaitable);
        (void)ec;
        std::lock_guard lk(self->m_);
        self->out_.clear();
        self->writing_ = false;
        co_return;
      }
      auto [ec, n] = co_await self->ws_.async_write(asio::buffer(message), tuple_awaitable);
      if (ec) {
        std::lock_guard lk(self->m_);
        self->out_.clear();
        self->closing_ = true;
        self->writing_ = false;
        co_return;
      }
    }
  }

  websocket::stream<Stream> ws_;
  asio::strand<runtime::Executor> strand_;
  std::mutex m_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closing_ = false;
};

inline ServerRequest to_server_request(const http::request<http::string_body>& req, const std::string& remote) {
  ServerRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& f : req) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  r.body = req.body();
  r.remote = remote;
  return r;
}

// "<address>:<port>" of the peer, or empty when the socket no longer knows it.
template <class Stream>
std::string remote_of(Stream& stream) {
  boost::system::error_code ec;
  auto ep = beast::get_lowest_layer(stream).remote_endpoint(ec);
  return ec ? std::string() : ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Closes the connection's socket once `limit` passes, on the server's clock or in real time; the
// answer disarms it. Everything runs on the connection's strand.
template <class Stream>
std::function<void()> arm_deadline(ServerCore& core, Conn& conn, Stream& stream, asio::steady_timer& timer,
                                   std::chrono::milliseconds limit) {
  auto close = [&stream] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
  };
  if (!core.options.clock) {
    timer.expires_after(limit);
    timer.async_wait([close](boost::system::error_code ec) {
      if (!ec) close();
    });
    return [&timer] { timer.cancel(); };
  }
  auto armed = std::make_shared<bool>(true);
  auto stop = std::make_shared<asio::cancellation_signal>();
  auto* clock = core.options.clock;
  auto deadline = clock->steady() + limit;
  asio::co_spawn(
      conn.strand, [clock, deadline]() -> Task<void> { co_await clock->sleep_until(deadline); },
      asio::bind_cancellation_slot(stop->slot(), [armed, stop, close](std::exception_ptr e) {
        if (!e && *armed) close();
      }));
  // Disarmed, the sleep ends at once (a clock that cannot cancel lets it run out harmlessly).
  return [armed, stop] {
    *armed = false;
    stop->emit(asio::cancellation_type::terminal);
  };
}

// Reads one request: its header within the header deadline, checked, then its body within the
// read deadline; the socket is closed when a deadline passes first. False when the connection is
// over (a request cut short is reported to `on_incomplete` once its header came).
template <class Stream>
Task<bool> read_request(ServerCore& core, Conn& conn, Stream& stream, asio::steady_timer& timer,
                        beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser,
                        const std::string& remote) {
  parser.body_limit(core.options.body_limit);
  auto disarm = arm_deadline(core, conn, stream, timer, core.options.header_timeout);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
  (void)hn;
  disarm();
  if (hec) co_return false;
  if (core.options.header_check) {
    if (auto refusal = core.options.header_check(to_server_request(parser.get(), remote))) {
      auto bytes = serialize(*refusal, parser.get().method() == http::verb::head, true);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
      (void)wec;
      (void)wn;
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
      co_return false;
    }
  }
  if (parser.is_done()) co_return true;
  disarm = arm_deadline(core, conn, stream, timer, core.options.read_timeout);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  disarm();
  if (ec) {
    if (core.options.on_incomplete) core.options.on_incomplete(to_server_request(parser.get(), remote));
    co_return false;
  }
  co_return true;
}

// A WebSocket upgrade: refused unless the upgrade check passes and a socket handler exists;
// accepted, the connection belongs to the handler until it ends.
template <class Stream>
Task<void> serve_upgrade(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, Stream& stream,
                         http::request<http::string_body>& req, ServerRequest request) {
  std::optional<ServerResponse> refusal =
      core->options.upgrade_check ? core->options.upgrade_check(request)
                                  : std::optional<ServerResponse>(ServerResponse{403, {}, "upgrade refused", {}});
  if (!refusal && !core->options.socket_handler) refusal = ServerResponse{403, {}, "upgrade refused", {}};
  if (refusal) {
    auto bytes = serialize(*refusal, false, true);
    co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
    co_return;
  }
  auto socket = std::make_shared<Socket<Stream>>(std::move(stream), conn->strand);
  conn->close_socket = [socket] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(socket->ws()).close(ignored);
  };
  socket->ws().text(true);
  socket->ws().read_message_max(core->options.message_limit);
  if (core->options.socket_idle_timeout.count() > 0)
    socket->ws().set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                            core->options.socket_idle_timeout, true});
  auto [aec] = co_await socket->ws().async_accept(req, tuple_awaitable);
  if (aec) co_return;
  try {
    co_await core->options.socket_handler(std::move(request), socket);
  } catch (const std::exception&) {
  }
  conn->close_socket = nullptr;
  socket->close();
}

// Sends a body made while it goes out, each piece as it comes (one chunk each when chunked).
template <class Stream>
Task<boost::system::error_code> write_made_body(Stream& stream, const ServerResponse& response) {
  const bool chunked = !find_header(response.headers, "content-length");
  for (;;) {
    std::string piece = response.body_source();
    const bool last = piece.empty();
    if (last && !chunked) co_return boost::system::error_code();
    if (chunked) {
      char size[24];
      auto n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      piece = std::string(size, static_cast<std::size_t>(n)) + piece + "\r\n";
    }
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece), tuple_awaitable);
    (void)n;
    if (ec || last) co_return ec;
  }
}

// Answers one request through the handler (500 when it throws). False when the connection ends
// after the answer: not kept alive, cut short on purpose, or the write failed.
template <class Stream>
Task<bool> answer(ServerCore& core, Stream& stream, const http::request<http::string_body>& req,
                  ServerRequest request) {
  bool keep = req.keep_alive();
  ServerResponse response;
  try {
    response = co_await core.handler(std::move(request));
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) co_return false;
    response = ServerResponse{500, {}, "internal error", {}};
  } catch (const std::exception&) {
    response = ServerResponse{500, {}, "internal error", {}};
  }
  bool cut = response.cut_after && *response.cut_after < response.body.size();
  auto bytes = serialize(response, req.method() == http::verb::head, !keep && !cut);
  auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(bytes), tuple_awaitable);
  if (!wec && response.body_source && req.method() != http::verb::head) wec = co_await write_made_body(stream, response);
  if (wec || cut || !keep) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
    co_return false;
  }
  co_return true;
}

// One connection: requests read and answered in turn until it ends or becomes a WebSocket.
template <class Stream>
Task<void> serve(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, Stream stream) {
  conn->close_socket = [&stream] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
  };
  struct Reset {
    Conn& c;
    ~Reset() { c.close_socket = nullptr; }
  } reset{*conn};
  const std::string remote = remote_of(stream);
  asio::steady_timer timer(conn->strand);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    bool read = co_await read_request(*core, *conn, stream, timer, buffer, parser, remote);
    if (!read) co_return;
    auto& req = parser.get();
    auto request = to_server_request(req, remote);
    if (websocket::is_upgrade(req)) {
      co_await serve_upgrade(core, conn, stream, req, std::move(request));
      co_return;
    }
    bool more = co_await answer(*core, stream, req, std::move(request));
    if (!more) co_return;
  }
}

}  // namespace tvl::net::detail
