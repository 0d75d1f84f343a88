#pragma once
// Inner parts of HttpServer shared by its sources: the listening state, the open connections and
// the answer writer. Kept free of Boost.Beast so only the session sources pay for it.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <mutex>

#include "net/server.hpp"

namespace tvl::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One accepted connection; everything in it is touched on its strand only.
struct Conn {
  explicit Conn(asio::strand<runtime::Executor> s) : strand(s) {}
  asio::strand<runtime::Executor> strand;
  asio::cancellation_signal signal;    // ends the handler the connection is waiting on
  std::function<void()> close_socket;  // closes the connection's socket wherever it lives now
};

struct ServerCore {
  HttpServer::Options options;
  HttpServer::Handler handler;
  runtime::Executor ex;
  std::shared_ptr<void> tls;  // the TLS context, when serving HTTPS

  std::mutex m;
  bool stopped = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<Conn>> conns;

  // Registers a connection; nothing when the server has stopped or is full.
  std::optional<std::uint64_t> add(std::shared_ptr<Conn> c, bool& full) {
    std::lock_guard lk(m);
    full = conns.size() >= options.max_connections;
    if (stopped || full) return std::nullopt;
    conns.emplace(next_id, std::move(c));
    return next_id++;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lk(m);
    conns.erase(id);
  }
};

// The raw bytes of an answer: status line, headers, content-length and (up to `cut_after`) body.
std::string serialize(const ServerResponse& r, bool head_only, bool close);

std::expected<std::shared_ptr<void>, std::string> make_tls_context(const TlsIdentity& identity);

// Serves one accepted connection until it closes; runs on the connection's strand.
runtime::Task<void> serve_plain(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, tcp::socket socket);
runtime::Task<void> serve_tls(std::shared_ptr<ServerCore> core, std::shared_ptr<Conn> conn, tcp::socket socket);

}  // namespace tvl::net::detail
