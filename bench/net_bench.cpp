// The HTTP client on loopback: requests per second against FakePeer, a 64 MiB streamed PUT read
// from a file into a sink that discards it (peak RSS must stay far below the body's size), and a
// site document answered with a gigabyte (the call gives it up at the document bound, so the peak
// RSS grows by about that bound, not by the answer).
// The loopback listeners' cost of a refused connection: the owner lookup of a peer that has
// closed, and the whole refusal on one runtime thread, among many closed connections.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/api.hpp"
#include "net/http.hpp"
#include "net/server.hpp"
#include "platform/peer_user.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_tokens.hpp"
#include "support/loop.hpp"
#include "support/loopback_socket.hpp"

namespace {

namespace asio = boost::asio;
using tvl::net::HttpClient;
using tvl::net::Request;
using tvl::net::Response;
using tvl::net::Error;

std::expected<Response, Error> run_send(asio::io_context& io, HttpClient& client, Request request) {
  std::optional<std::expected<Response, Error>> out;
  asio::co_spawn(io, [](HttpClient& c, Request r, auto* o) -> tvl::runtime::Task<void> {
    auto res = co_await c.send(std::move(r));
    o->emplace(std::move(res));
  }(client, std::move(request), &out), asio::detached);
  io.restart();
  while (!out) io.run_one();
  return std::move(*out);
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_RequestsPerSecond(benchmark::State& state) {
  tvl::test::FakePeer peer;
  peer.route("GET", "/ping", {.body = "pong"});
  asio::io_context io;  // outlives the client, whose transfers hold its executor
  HttpClient client({});
  auto work = asio::make_work_guard(io);
  Request r;
  r.url = peer.url() + "/ping";
  for (auto _ : state) {
    auto out = run_send(io, client, r);
    if (!out || out->body != "pong") state.SkipWithError("request failed");
  }
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestsPerSecond)->UseRealTime();

// Reads one request, throws its body away and answers 204; enough for an upload sink.
class Sink {
 public:
  Sink() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        serve(s);
      }
    });
  }
  ~Sink() {
    stop_ = true;
    boost::system::error_code ec;
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::uint64_t received() const { return received_; }

 private:
  void serve(asio::ip::tcp::socket& s) {
    asio::streambuf head;
    boost::system::error_code ec;
    auto n = asio::read_until(s, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
    head.consume(n);
    auto at = text.find("Content-Length: ");
    std::uint64_t length = at == std::string::npos ? 0 : std::stoull(text.substr(at + 16));
    std::uint64_t got = head.size();
    std::vector<char> buf(1 << 16);
    while (got < length) {
      auto k = s.read_some(asio::buffer(buf), ec);
      if (ec) return;
      got += k;
    }
    received_ = got;
    asio::write(s, asio::buffer(std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")), ec);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> received_{0};
};

void BM_StreamedPut64MiB(benchmark::State& state) {
  constexpr std::uint64_t size = 64u << 20;
  auto file = std::filesystem::temp_directory_path() / ("tvl-net-bench-" + std::to_string(getpid()) + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20, 'r');
    for (std::uint64_t i = 0; i < size / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  Sink sink;
  asio::io_context io;
  HttpClient client({});
  auto work = asio::make_work_guard(io);
  double before = peak_rss_mib();
  for (auto _ : state) {
    std::shared_ptr<std::FILE> in(std::fopen(file.c_str(), "rb"), [](std::FILE* f) { if (f) std::fclose(f); });
    Request r;
    r.method = "PUT";
    r.url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/up";
    r.body_size = size;
    r.producer = [in](std::span<char> buf) -> std::expected<std::size_t, std::string> {
      auto n = std::fread(buf.data(), 1, buf.size(), in.get());
      if (n == 0 && std::ferror(in.get())) return std::unexpected(std::string("read failed"));
      return n;
    };
    auto out = run_send(io, client, std::move(r));
    if (!out || out->status != 204 || sink.received() != size) state.SkipWithError("upload failed");
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
}
BENCHMARK(BM_StreamedPut64MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SiteDocumentOf1GiB(benchmark::State& state) {
  constexpr std::uint64_t size = std::uint64_t{1} << 30;
  constexpr std::size_t piece = std::size_t{1} << 20;
  tvl::test::FakePeer site;
  tvl::test::FakePeer::Route huge;
  huge.body_source = [left = size]() mutable {
    if (left == 0) return std::string();
    left -= piece;
    return std::string(piece, ' ');
  };
  site.route("GET", "/api/desktop/home", huge);
  tvl::test::Loop loop;
  tvl::api::Api api({site.url()}, std::make_shared<tvl::test::FakeTokens>(), loop.clock);
  double before = peak_rss_mib();
  for (auto _ : state) {
    auto answer = loop.run(api.send_value("GET", "/api/desktop/home"));
    if (answer) state.SkipWithError("a gigabyte of spaces read as a document");
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["rss_growth_mib"] = peak_rss_mib() - before;
}
BENCHMARK(BM_SiteDocumentOf1GiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Closed loopback connections left in TIME-WAIT, as a connect-and-close flood leaves them.
constexpr int kTimeWaitSockets = 1000;

// A loopback listener, and the machine's table holding kTimeWaitSockets closed connections.
struct FloodedListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  FloodedListener() {
    auto a = tvl::test::loopback_address(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < kTimeWaitSockets; ++i) {
      int client = tvl::test::connect_loopback(port);
      int served = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) ::close(client);  // the client closes first: its end waits in TIME-WAIT
      if (served >= 0) ::close(served);
    }
  }
  ~FloodedListener() { ::close(fd); }
};

// The owner lookup of one connection whose client has closed already (no owner).
void BM_ClosedPeerOwner(benchmark::State& state) {
  FloodedListener l;
  int client = tvl::test::connect_loopback(l.port);
  sockaddr_in remote{};
  socklen_t len = sizeof remote;
  int served = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC);
  ::close(client);
  char end;
  if (served < 0 || ::read(served, &end, 1) != 0) state.SkipWithError("no closed connection");
  for (auto _ : state) {
    auto owner = tvl::platform::tcp_peer_user("127.0.0.1", l.port, "127.0.0.1", ntohs(remote.sin_port));
    if (owner) state.SkipWithError("a closed connection had an owner");
  }
  ::close(served);
}
BENCHMARK(BM_ClosedPeerOwner)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The runtime thread's time for one refused connection: a batch of connections closed by their
// clients while the thread is held, then taken, looked up and closed by a server on that one
// thread that checks owners as the shell does. Each iteration's time is its batch's over the
// batch's size.
constexpr int kRefusedBatch = 64;

void BM_RefusedConnection(benchmark::State& state) {
  FloodedListener table;  // only its closed connections
  tvl::runtime::Runtime rt(1);
  std::atomic<int> checked{0};
  tvl::net::HttpServer::Options options;
  options.peer_check = [&checked](const tvl::net::TcpPeer& p) {
    auto owner = tvl::platform::tcp_peer_user(p.local_address, p.local_port, p.remote_address, p.remote_port);
    if (checked.fetch_add(1) + 1 == kRefusedBatch) checked.notify_all();
    return owner && *owner == tvl::platform::own_user();
  };
  auto server = tvl::net::HttpServer::start(rt.executor(), std::move(options), [](tvl::net::ServerRequest) {
    return []() -> tvl::runtime::Task<tvl::net::ServerResponse> { co_return tvl::net::ServerResponse{}; }();
  });
  if (!server) return state.SkipWithError("no server");
  for (auto _ : state) {
    std::atomic<bool> held{false}, release{false};
    asio::post(rt.executor(), [&] {
      held = true;
      held.notify_all();
      release.wait(false);
    });
    held.wait(false);
    for (int i = 0; i < kRefusedBatch; ++i)
      if (int fd = tvl::test::connect_loopback((*server)->port()); fd >= 0) ::close(fd);
    checked = 0;
    const auto started = std::chrono::steady_clock::now();
    release = true;
    release.notify_all();
    for (auto seen = checked.load(); seen < kRefusedBatch; seen = checked.load()) checked.wait(seen);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(took.count() / kRefusedBatch);
  }
  (*server)->stop();
}
BENCHMARK(BM_RefusedConnection)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
