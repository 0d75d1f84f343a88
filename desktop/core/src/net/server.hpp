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
    std::chrono::milliseconds read_timeout{30'000};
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
