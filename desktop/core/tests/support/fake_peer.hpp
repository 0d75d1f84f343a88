#pragma once
// A scriptable HTTP(S) peer on 127.0.0.1 for tests: routes by method and path answer with a
// status, headers and body (after a delay, cut short, or never), everything else is 404, and
// every request is recorded. Runs on its own thread so the test's loop may block on it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "net/server.hpp"
#include "runtime/clock.hpp"

namespace tvl::test {

class FakePeer {
 public:
  struct Route {
    int status = 200;
    net::Headers headers{};
    std::string body{};
    runtime::Duration delay{};         // waited before answering
    // The delay's clock; the real one when absent. A client waiting inside a test::Loop counts as
    // work in flight, so that loop cannot advance a ManualClock under it: there use a real delay.
    runtime::Clock* clock = nullptr;
    std::optional<std::size_t> cut_after{};  // close after this many body bytes
    bool stall = false;                // never answer (until the peer stops)
    // A body made while it is sent, one piece a call until an empty one (net::ServerResponse).
    std::function<std::string()> body_source{};
    // Builds the answer from the request instead of the fields above (delay/stall still apply).
    std::function<net::ServerResponse(const net::ServerRequest&)> respond{};
  };

  struct Recorded {
    net::ServerRequest request;
    bool complete = true;  // false: the connection ended before the request was whole
  };

  struct Options {
    std::optional<net::TlsIdentity> tls{};
    net::HttpServer::UpgradeCheck upgrade_check{};
    net::HttpServer::SocketHandler socket_handler{};
    std::chrono::milliseconds read_timeout{30'000};
    std::uint16_t port = 0;  // 0 picks a free port
  };

  explicit FakePeer(Options options);
  FakePeer() : FakePeer(Options{}) {}
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...", without a trailing "/".
  std::string url() const;

  // Answers `method` `path` (without the query) with `route` from now on; method "*" matches any.
  void route(std::string method, std::string path, Route route);
  // Answers with the routes in order, the last one repeating.
  void sequence(std::string method, std::string path, std::vector<Route> routes);

  std::vector<Recorded> requests() const;
  // The requests to `path` (any method), in order.
  std::vector<net::ServerRequest> requests_to(std::string_view path) const;

  // Stops the server: stalled answers end, open connections close, and it returns once the port
  // refuses connections.
  void stop();

 private:
  runtime::Task<net::ServerResponse> answer(net::ServerRequest request);

  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  bool tls_ = false;
  mutable std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::vector<Route>> routes_;
  std::vector<Recorded> recorded_;
  std::unique_ptr<net::HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tvl::test
