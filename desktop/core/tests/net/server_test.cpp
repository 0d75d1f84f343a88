// HttpServer seen from the wire: WebSocket upgrades (accepted and refused), ordered writes from
// other threads, and stop() ending stalled answers.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "net/http.hpp"
#include "net/server.hpp"
#include "support/fake_peer.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/test_ca.hpp"
#include "support/case_name.hpp"

namespace tvl::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A minimal blocking WebSocket client over TCP or TLS: upgrade, masked text frames out, plain
// frames in.
class RawSocket {
 public:
  // The constructor returns once the whole response head has been read, whatever its status, so a
  // refused upgrade is inspected through head() just like an accepted one. With root_pem the TLS
  // handshake comes first and must verify against that root.
  explicit RawSocket(std::uint16_t port, const std::string* root_pem = nullptr) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    if (root_pem) {
      ctx_.add_certificate_authority(asio::buffer(*root_pem));
      ctx_.set_verify_mode(asio::ssl::verify_peer);
      tls_.emplace(socket_, ctx_);
      tls_->handshake(asio::ssl::stream_base::client);
    }
    std::string req = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    write(req);
    auto n = tls_ ? asio::read_until(*tls_, buffer_, "\r\n\r\n") : asio::read_until(socket_, buffer_, "\r\n\r\n");
    // n counts up to and including the blank line, but read_until may have pulled in more.
    // Consuming exactly n leaves any early frame bytes in buffer_ for receive().
    head_ = std::string(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + n);
    buffer_.consume(n);
  }
  const std::string& head() const { return head_; }

  void send(const std::string& text) {
    // 0x81 marks a final text frame. For "hi" the bytes are 81 82, the mask 01 02 03 04, then 69
    // 6b, since 0x68 ^ 1 is 0x69 and 0x69 ^ 2 is 0x6b.
    std::string frame{static_cast<char>(0x81)};
    const unsigned char mask[4] = {1, 2, 3, 4};
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      // From 126 bytes on, the length byte holds the marker 126 and the real length follows in two
      // bytes, high byte first: 300 is sent as 01 2c. Two bytes carry at most 65535, so text must
      // not be longer.
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xff);
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    write(frame);
  }

  std::string receive() {
    auto take = [&](std::size_t n) {
      // Waits only for the shortfall. The read may bring more than asked, and the surplus stays
      // buffered for the next take(), so frames arriving together are still handed out one at a
      // time.
      if (buffer_.size() < n) {
        auto more = asio::transfer_at_least(n - buffer_.size());
        tls_ ? asio::read(*tls_, buffer_, more) : asio::read(socket_, buffer_, more);
      }
      std::string out(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + n);
      buffer_.consume(n);
      return out;
    };
    auto h = take(2);
    std::size_t len = static_cast<unsigned char>(h[1]) & 0x7f;
    // The 305 bytes of "echo " plus 300 letters arrive as 126, 01, 31 (hex 0131), and 1 * 256 + 49
    // gives 305 again.
    if (len == 126) {
      auto e = take(2);
      len = (static_cast<unsigned char>(e[0]) << 8) | static_cast<unsigned char>(e[1]);
    }
    return take(len);
  }

 private:
  void write(const std::string& bytes) {
    if (tls_) asio::write(*tls_, asio::buffer(bytes));
    else asio::write(socket_, asio::buffer(bytes));
  }

  asio::io_context io_;
  asio::ssl::context ctx_{asio::ssl::context::tls_client};
  tcp::socket socket_;
  // Refers to socket_ without owning it, and is declared after socket_ and ctx_ so that it is
  // destroyed before them. While empty, reads and writes use the plain socket.
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
  asio::streambuf buffer_;
  std::string head_;
};

// Echoes every message; "burst" makes another thread write 50 numbered messages.
runtime::Task<void> echo(ServerRequest, std::shared_ptr<WebSocket> ws) {
  for (;;) {
    auto m = co_await ws->read();
    if (!m) co_return;
    if (*m == "burst") {
      // join() holds the coroutine here until all 50 writes have returned, so the next read starts
      // after them.
      std::thread([ws] {
        for (int i = 0; i < 50; ++i) ws->write(std::to_string(i));
      }).join();
      continue;
    }
    ws->write("echo " + *m);
  }
}

class WebSocketEcho : public testing::TestWithParam<bool> {};

TEST_P(WebSocketEcho, EchoesAndKeepsOrder) {
  auto ca = test::TestCa::make();
  test::FakePeer::Options o{.upgrade_check = [](const ServerRequest&) { return std::optional<ServerResponse>(); },
                            .socket_handler = echo};
  if (GetParam()) o.tls = ca.leaf;
  test::FakePeer peer(o);
  RawSocket ws(peer.port(), GetParam() ? &ca.root_pem : nullptr);
  ASSERT_TRUE(ws.head().starts_with("HTTP/1.1 101")) << ws.head();
  ws.send("hi");
  EXPECT_EQ(ws.receive(), "echo hi");
  // 300 letters need the two-byte length form in both directions, which "hi" does not reach.
  ws.send(std::string(300, 'q'));
  EXPECT_EQ(ws.receive(), "echo " + std::string(300, 'q'));
  ws.send("burst");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ws.receive(), std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Server, WebSocketEcho, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "tls" : "plain"; });

struct UpgradeCase {
  std::string name;
  bool with_check;
  int status;
};
using tvl::test::PrintTo;

class RefusedUpgrade : public testing::TestWithParam<UpgradeCase> {};

TEST_P(RefusedUpgrade, AnswersTheRefusal) {
  const auto& c = GetParam();
  test::FakePeer::Options o{.socket_handler = echo};
  if (c.with_check)
    o.upgrade_check = [](const ServerRequest& r) {
      return std::optional<ServerResponse>(ServerResponse{401, {}, "no token for " + r.path, {}});
    };
  test::FakePeer peer(o);
  RawSocket ws(peer.port());
  EXPECT_TRUE(ws.head().starts_with("HTTP/1.1 " + std::to_string(c.status))) << ws.head();
}

// Without a check the upgrade is refused with 403, even though a socket handler is set.
INSTANTIATE_TEST_SUITE_P(Server, RefusedUpgrade,
                         testing::Values(UpgradeCase{"by_check", true, 401}, UpgradeCase{"no_check", false, 403}),
                         tvl::test::NameOfCase{});

// stop() ends an answer that would never come: the client sees its connection end early.
TEST(Server, StopEndsStalledAnswers) {
  test::FakePeer peer;
  peer.route("GET", "/wait", {.stall = true});
  HttpClient client({});
  test::Loop loop;
  bool arrived = false;
  std::thread stopper([&] {
    // Waiting for the request first makes stop() meet an answer already under way, not a
    // connection still being made.
    arrived = test::eventually([&] { return !peer.requests().empty(); });
    peer.stop();
  });
  auto r = loop.run([](HttpClient& c, std::string url) -> runtime::Task<std::expected<Response, Error>> {
    Request request;
    request.url = url;
    auto out = co_await c.send(std::move(request));
    co_return out;
  }(client, peer.url() + "/wait"));
  // The join comes before the assertions because a failed ASSERT returns at once, and destroying a
  // joinable std::thread terminates the process. It also makes reading arrived free of a race.
  stopper.join();
  ASSERT_TRUE(arrived) << "the request never reached the peer";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Transport) << r.error().text();
}

// The peer still holds its port while the second server starts, so start() must hand back an error
// with some text in it.
TEST(Server, BusyPortIsAnError) {
  test::FakePeer peer;
  asio::io_context io;
  auto second = HttpServer::start(io.get_executor(), {.port = peer.port()},
                                  [](ServerRequest) -> runtime::Task<ServerResponse> { co_return ServerResponse{}; });
  ASSERT_FALSE(second);
  EXPECT_FALSE(second.error().empty());
}

}  // namespace
}  // namespace tvl::net
