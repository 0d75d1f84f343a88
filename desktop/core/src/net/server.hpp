#pragma once
// HTTP(S) and WebSocket server on 127.0.0.1 for the sign-in listener, the web shell and the
// tests' fake peers. Only this header's types leave net/; the server library stays inside.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::net {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::string query;   // without the "?"
  Headers headers;
  std::string body;
  std::string remote;  // peer address and port
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct ServerResponse {
  int status = 200;
  Headers headers{};
  std::string body{};
  // For fakes: send the headers and this many bytes of the body, then close the connection.
  std::optional<std::size_t> cut_after{};
  // For fakes: a body made while it is sent, one piece per call until an empty one (chunked
  // unless the headers give a length); `body` is then not sent. Never held whole.
  std::function<std::string()> body_source{};
};

// The two ends of an accepted TCP connection.
struct TcpPeer {
  std::string local_address;
  std::uint16_t local_port = 0;
  std::string remote_address;
  std::uint16_t remote_port = 0;
};

// Certificate chain and key of a TLS server, PEM.
struct TlsIdentity {
  std::string cert_chain_pem;
  std::string key_pem;
};

// One accepted WebSocket connection. Text messages only.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // The next message; an error text when the connection ended.
  virtual runtime::Task<std::expected<std::string, std::string>> read() = 0;
  // Queues a message; messages go out in the order written. Safe from any thread.
  virtual void write(std::string message) = 0;
  virtual void close() = 0;
};

// Reads one whole request from `bytes` as the server reads it off the wire (the same parser and
// limits); the error is why it is not one.
std::expected<ServerRequest, std::string> parse_request(std::string_view bytes, std::size_t body_limit);

class HttpServer {
 public:
  using Handler = std::function<runtime::Task<ServerResponse>(ServerRequest)>;
  // Decides whether an upgrade request becomes a WebSocket: nothing accepts it, an answer is its
  // refusal, sent instead.
  using UpgradeCheck = std::function<std::optional<ServerResponse>(const ServerRequest&)>;
  using SocketHandler = std::function<runtime::Task<void>(ServerRequest, std::shared_ptr<WebSocket>)>;

  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free port
    std::optional<TlsIdentity> tls{};
    std::size_t body_limit = 64u << 20;
    std::chrono::milliseconds read_timeout{30'000};  // the body, once the header is whole
    // The header must be whole this long after the connection is ready for a request (accepted,
    // or the last answer sent), so idle keep-alive time counts too.
    std::chrono::milliseconds header_timeout{30'000};
    // Connections open at once; one more is closed as soon as it is accepted.
    std::size_t max_connections = 1024;
    // The largest WebSocket message taken; a bigger one ends the socket.
    std::size_t message_limit = 64u << 20;
    // A WebSocket with no frame for this long ends (a ping goes out halfway); zero: no limit.
    std::chrono::milliseconds socket_idle_timeout{0};
    // Takes or refuses an accepted connection before anything is read from it.
    std::function<bool(const TcpPeer&)> peer_check{};
    // Runs once a request's header is whole, before any of its body is read: an answer refuses
    // the request (it is sent, and the connection ends).
    std::function<std::optional<ServerResponse>(const ServerRequest&)> header_check{};
    // The clock of the header and body deadlines; none: real time.
    runtime::Clock* clock = nullptr;
    UpgradeCheck upgrade_check{};  // absent: every upgrade is refused
    SocketHandler socket_handler{};  // runs for each accepted WebSocket; the socket closes when it returns
    // For fakes: what arrived of a request whose connection ended before the request was whole.
    std::function<void(const ServerRequest&)> on_incomplete{};
  };

  // Binds and starts accepting on `ex`. The error is the bind failure's text (for example the
  // port is busy).
  static std::expected<std::unique_ptr<HttpServer>, std::string> start(runtime::Executor ex, Options options,
                                                                       Handler handler);
  virtual ~HttpServer() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting and closes open connections; idempotent.
  virtual void stop() = 0;
};

}  // namespace tvl::net
