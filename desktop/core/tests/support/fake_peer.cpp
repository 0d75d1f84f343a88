/*
 * Runs an HTTP server on a thread of its own and answers from a route table that a test may change
 * while it serves. Each whole request goes through answer, which records it and picks a route
 * under m_, then waits or responds with the lock released. The same lock covers the records that
 * the test reads back.
 */
#include "support/fake_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tvl::test {

namespace asio = boost::asio;

// tls_ is set in the initialiser list because the body moves options.tls away. work_ keeps run()
// from returning while no request is pending.
FakePeer::FakePeer(Options options) : work_(ctx_.get_executor()), tls_(options.tls.has_value()) {
  net::HttpServer::Options o;
  o.tls = std::move(options.tls);
  o.upgrade_check = std::move(options.upgrade_check);
  o.socket_handler = std::move(options.socket_handler);
  o.read_timeout = options.read_timeout;
  o.header_timeout = options.read_timeout;
  o.port = options.port;
  o.on_incomplete = [this](const net::ServerRequest& r) {
    std::lock_guard lk(m_);
    recorded_.push_back({r, false});
  };
  auto server = net::HttpServer::start(ctx_.get_executor(), std::move(o),
                                       [this](net::ServerRequest r) { return answer(std::move(r)); });
  if (!server) throw std::runtime_error("fake peer: " + server.error());
  server_ = std::move(*server);
  port_ = server_->port();
  // Started last, so server_ and port_ are set before any handler can run. A server that fails to
  // start has already thrown by then.
  thread_ = std::thread([this] { ctx_.run(); });
}

FakePeer::~FakePeer() {
  server_->stop();
  // Releasing the work guard and stopping the context lets run() return, so the join ends. The
  // server is destroyed only after that, when no handler can still be using it.
  work_.reset();
  ctx_.stop();
  thread_.join();
  server_.reset();
}

std::string FakePeer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakePeer::route(std::string method, std::string path, Route route) {
  sequence(std::move(method), std::move(path), {std::move(route)});
}

// Replaces whatever was registered for the pair. An empty list makes the pair answer 404, even
// when a "*" route exists for the path.
void FakePeer::sequence(std::string method, std::string path, std::vector<Route> routes) {
  std::lock_guard lk(m_);
  routes_[{std::move(method), std::move(path)}] = std::move(routes);
}

std::vector<FakePeer::Recorded> FakePeer::requests() const {
  std::lock_guard lk(m_);
  return recorded_;
}

std::vector<net::ServerRequest> FakePeer::requests_to(std::string_view path) const {
  std::lock_guard lk(m_);
  std::vector<net::ServerRequest> out;
  for (const auto& r : recorded_)
    if (r.request.path == path) out.push_back(r.request);
  return out;
}

void FakePeer::stop() {
  server_->stop();
  // The listener closes on the peer's own thread: wait (a few seconds at most) until its port
  // refuses, so a request made next is refused, not taken and reset.
  asio::io_context probe;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    asio::ip::tcp::socket socket(probe);
    boost::system::error_code ec;
    socket.connect(at, ec);
    if (ec) return;
    std::this_thread::yield();
  }
}

runtime::Task<net::ServerResponse> FakePeer::answer(net::ServerRequest request) {
  std::optional<Route> route;
  {
    // The lock ends with this block, before any co_await, so a stalled or delayed answer does not
    // block the test's calls to route or requests.
    std::lock_guard lk(m_);
    recorded_.push_back({request, true});
    auto it = routes_.find({request.method, request.path});
    if (it == routes_.end()) it = routes_.find({"*", request.path});
    if (it != routes_.end() && !it->second.empty()) {
      // Copied, so that replacing the route during the delay does not affect this answer. The last
      // route is never erased: with A and B, three requests get A, B, B.
      route = it->second.front();
      if (it->second.size() > 1) it->second.erase(it->second.begin());
    }
  }
  if (!route) co_return net::ServerResponse{404, {}, "not found", {}};
  if (route->stall) {
    // Ends only by the server's stop, which cancels this wait.
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  }
  if (route->delay > runtime::Duration::zero()) {
    if (route->clock) {
      co_await route->clock->sleep_for(route->delay);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, route->delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  // Called after the delay, so it sees the state at the time of answering, not of arrival.
  if (route->respond) co_return route->respond(request);
  co_return net::ServerResponse{route->status, route->headers, route->body, route->cut_after, route->body_source};
}

}  // namespace tvl::test
