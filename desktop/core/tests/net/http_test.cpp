// The HTTP client against FakePeer on 127.0.0.1: round trips, streamed bodies, deadlines,
// cancellation, TLS trust and the loopback rules.
#include <gtest/gtest.h>

#include <thread>

#include "net/http.hpp"
#include "net/trust.hpp"
#include "runtime/timeout.hpp"
#include "support/fake_peer.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/test_ca.hpp"
#include "support/case_name.hpp"

namespace tvl::net {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;
using test::TestCa;
using Result = std::expected<Response, Error>;

// Runs one request to its end on the test's loop. The coroutine lambda captures nothing and takes
// what it needs as parameters, because parameters are kept in the coroutine's frame while captures
// would stay in the lambda object.
Result send(test::Loop& loop, HttpClient& client, Request request) {
  return loop.run([](HttpClient& c, Request r) -> runtime::Task<Result> {
    auto out = co_await c.send(std::move(r));
    co_return out;
  }(client, std::move(request)));
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

struct TripCase {
  std::string name;
  bool tls;
  Trust::Mode mode;
  std::string method;
  std::string body;
  // When set, the body is this many bytes of 'z', made when the case runs: the table is built at
  // every start of the test binary, so it holds no large text itself.
  std::size_t body_bytes = 0;
};
using tvl::test::PrintTo;

class RoundTrip : public testing::TestWithParam<TripCase> {};

TEST_P(RoundTrip, AnswersAndRecordsTheRequest) {
  const auto& c = GetParam();
  const std::string body = c.body_bytes ? std::string(c.body_bytes, 'z') : c.body;
  auto ca = TestCa::make();
  FakePeer::Options po;
  // Only the TLS cases give the peer a certificate. It is signed by the same test root that the
  // client below is given.
  if (c.tls) po.tls = ca.leaf;
  FakePeer peer(po);
  peer.route(c.method, "/api/thing", {.status = 201, .headers = {{"x-answer", "yes"}}, .body = "hello back"});
  HttpClient client({.trust = {c.mode, ca.root_pem}, .user_agent = "TovrelTest/1"});
  test::Loop loop;

  auto r = send(loop, client,
                {.method = c.method, .url = peer.url() + "/api/thing?a=1&b=two",
                 .headers = {{"x-token", "abc"}}, .body = body});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello back");
  // The peer sends the name in lower case, so this lookup also shows that header names match
  // without regard to case.
  EXPECT_EQ(r->header("X-Answer"), "yes");

  auto seen = peer.requests();
  // Exactly one request means that the client neither probed first nor sent anything twice.
  ASSERT_EQ(seen.size(), 1u);
  const auto& q = seen[0].request;
  EXPECT_EQ(q.method, c.method);
  EXPECT_EQ(q.path, "/api/thing");
  EXPECT_EQ(q.query, "a=1&b=two");
  EXPECT_EQ(q.body, body);
  EXPECT_EQ(q.header("x-token"), "abc");
  EXPECT_EQ(q.header("user-agent"), "TovrelTest/1");
  // With an Expect header the client could hold the body back until the peer sends an interim
  // answer. None may be sent, even with the 2 MiB body.
  EXPECT_FALSE(q.header("expect").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Net, RoundTrip,
    testing::Values(TripCase{"http_get", false, Trust::Mode::System, "GET", ""},
                    TripCase{"http_post", false, Trust::Mode::System, "POST", R"({"x":1})"},
                    TripCase{"http_post_2mib", false, Trust::Mode::System, "POST", "", 2u << 20},
                    TripCase{"https_pinned_get", true, Trust::Mode::Pinned, "GET", ""},
                    TripCase{"https_pinned_delete", true, Trust::Mode::Pinned, "DELETE", ""},
                    TripCase{"https_system_plus_post", true, Trust::Mode::SystemPlus, "POST", "form=1"}),
    tvl::test::NameOfCase{});

struct FailCase {
  std::string name;
  Error::Kind kind;
  std::string text;  // expected display text; empty: only the kind is checked
};

class Failure : public testing::TestWithParam<FailCase> {};

// Each failure is set up by name: the peer and the client differ per case.
TEST_P(Failure, EndsWithItsKind) {
  const auto& c = GetParam();
  auto ca = TestCa::make();
  // This root did not sign the peer's certificate. It is what the client trusts unless a case
  // changes that below, so tls_other_root needs no setup of its own.
  auto other = TestCa::make({.name = "Unrelated Root"});
  FakePeer::Options po;
  // The case name decides here: one that begins with tls gets a TLS peer, and the others get plain
  // HTTP. Renaming a case can change what it tests.
  if (c.name.starts_with("tls")) po.tls = ca.leaf;
  auto peer = std::make_unique<FakePeer>(po);
  ClientOptions co{.trust = Trust::pinned(other.root_pem)};
  // The address is taken while the peer is still up. The refused case destroys the peer further
  // down and needs the port it had.
  Request r = get(peer->url() + "/x");
  if (c.name == "tls_system_roots") co.trust = Trust::system();
  if (c.name == "stalled") {
    peer->route("GET", "/x", {.stall = true});
    r.timeout = 200ms;
  }
  if (c.name == "refused") {
    // Destroying the peer leaves nothing to listen on its port, so the connection is refused at
    // once. This is why the peer is held by a pointer.
    peer.reset();
    co.trust = Trust::system();
  }
  // The peer has a body of 1000 bytes and breaks off after 10, so the answer begins well and must
  // still end as an error.
  if (c.name == "cut_short") peer->route("GET", "/x", {.body = std::string(1000, 'a'), .cut_after = 10});
  // A pinned client must turn down a URL that gives the name localhost in place of the loopback
  // address. The expected kind is BadUrl, not a TLS or connection error.
  if (c.name == "pinned_to_name") r.url = "https://localhost:" + std::to_string(peer->port()) + "/x";
  if (c.name == "not_http") r.url = "ftp://127.0.0.1/x";
  if (c.name == "too_large") {
    peer->route("GET", "/x", {.body = std::string(1000, 'a')});
    // One byte less than the body, the tightest limit that must fail.
    r.max_body = 999;
  }
  if (c.name == "too_large_chunked") {
    // The source has no end and gives no total size, so the limit can only be noticed while the
    // bytes come in. The second piece passes it: 2 * 65,536 = 131,072 against 100,000.
    peer->route("GET", "/x", {.body_source = [] { return std::string(64 * 1024, 'a'); }});  // never ends
    r.max_body = 100'000;
  }
  if (c.name == "body_fails") {
    r.method = "PUT";
    // The very first call for body bytes fails, and its text must reach the caller behind the
    // client's own words.
    r.producer = [](std::span<char>) -> std::expected<std::size_t, std::string> {
      return std::unexpected(std::string("disk gone"));
    };
  }
  HttpClient client(co);
  test::Loop loop;
  auto out = send(loop, client, r);
  ASSERT_FALSE(out) << out->status;
  EXPECT_EQ(out.error().kind, c.kind) << out.error().text();
  if (!c.text.empty()) {
    EXPECT_EQ(out.error().text(), c.text);
  }
  // The URL's path must not find its way into the error detail. The URLs used here end in /x, so
  // one search covers every case.
  EXPECT_EQ(out.error().detail.find("/x"), std::string::npos) << out.error().detail;
}

INSTANTIATE_TEST_SUITE_P(
    Net, Failure,
    testing::Values(FailCase{"tls_other_root", Error::Kind::Tls, ""},
                    FailCase{"tls_system_roots", Error::Kind::Tls, ""},
                    FailCase{"stalled", Error::Kind::Timeout, "request timed out"},
                    FailCase{"refused", Error::Kind::Refused, "nothing is listening (connection refused)"},
                    FailCase{"cut_short", Error::Kind::Transport, ""},
                    FailCase{"pinned_to_name", Error::Kind::BadUrl, ""},
                    FailCase{"not_http", Error::Kind::BadUrl, ""},
                    FailCase{"body_fails", Error::Kind::Body, "request body failed: disk gone"},
                    FailCase{"too_large", Error::Kind::TooLarge, "answer too large: more than 999 bytes"},
                    FailCase{"too_large_chunked", Error::Kind::TooLarge, "answer too large: more than 100000 bytes"}),
    tvl::test::NameOfCase{});

// An answer body limit: the limit itself is read whole; one byte more ends the transfer there,
// whether the rest would come or the peer stalls or cuts the connection after it.
struct MaxBodyCase {
  std::string name;
  std::size_t body;
  // The number of body bytes after which the peer hangs up; none means that it sends the whole
  // body.
  std::optional<std::size_t> cut_after;
  bool streamed;
  bool whole;
};

class MaxBody : public testing::TestWithParam<MaxBodyCase> {};

TEST_P(MaxBody, OneByteMoreEndsTheTransferAsTooLarge) {
  constexpr std::size_t kLimit = 1u << 20;
  const auto& c = GetParam();
  FakePeer peer;
  peer.route("GET", "/body", {.body = std::string(c.body, 'b'), .cut_after = c.cut_after});
  HttpClient client({});
  test::Loop loop;
  Request r = get(peer.url() + "/body");
  r.max_body = kLimit;
  // Both ways of reading give the same result type, so the checks below serve both: send gathers
  // the body itself, while open leaves that to the loop over next.
  auto out = loop.run([](HttpClient& h, Request r, bool streamed) -> runtime::Task<std::expected<std::string, Error>> {
    if (!streamed) {
      auto whole = co_await h.send(std::move(r));
      if (!whole) co_return std::unexpected(whole.error());
      co_return whole->body;
    }
    auto s = co_await h.open(std::move(r));
    if (!s) co_return std::unexpected(s.error());
    std::string all;
    for (;;) {
      auto chunk = co_await (*s)->next();
      if (!chunk) co_return std::unexpected(chunk.error());
      // A chunk has two layers: the outer one holds an error, and an empty inner one is the
      // regular end of the body.
      if (!*chunk) co_return all;
      all += **chunk;
    }
  }(client, std::move(r), c.streamed));
  if (c.whole) {
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->size(), c.body);
    return;
  }
  ASSERT_FALSE(out) << out->size();
  EXPECT_EQ(out.error().kind, Error::Kind::TooLarge) << out.error().text();
}

// In the hang-up case the peer cuts the connection right after byte 1,048,577, the first one over
// the limit. The answer must be TooLarge and not the transport error that the cut alone would
// give.
INSTANTIATE_TEST_SUITE_P(
    Net, MaxBody,
    testing::Values(MaxBodyCase{"the limit is read whole", 1u << 20, std::nullopt, false, true},
                    MaxBodyCase{"the limit is streamed whole", 1u << 20, std::nullopt, true, true},
                    MaxBodyCase{"one byte more", (1u << 20) + 1, std::nullopt, false, false},
                    MaxBodyCase{"one byte more, then the peer hangs up", 8u << 20, (1u << 20) + 1, false, false},
                    MaxBodyCase{"streamed past the limit", 8u << 20, std::nullopt, true, false}),
    tvl::test::NameOfCase{});

TEST(Net, RedirectIsTheAnswer) {
  FakePeer peer;
  peer.route("GET", "/old", {.status = 302, .headers = {{"location", "/new"}}});
  peer.route("GET", "/new", {.body = "moved"});
  HttpClient client({});
  test::Loop loop;
  auto r = send(loop, client, get(peer.url() + "/old"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/new");
  // The peer saw a single request, so the client did not go on to /new by itself.
  EXPECT_EQ(peer.requests().size(), 1u);
}

// Roots with SHA-1 signatures (as the game publisher's) are accepted by a pinned client, and the
// built-in publisher root loads alongside another root.
TEST(Net, PinnedAcceptsOldRootsAndTheBuiltInOne) {
  auto publisher = std::string(game_publisher_root_pem());
  ASSERT_NE(publisher.find("BEGIN CERTIFICATE"), std::string::npos);
  for (bool sha1 : {true, false}) {
    auto ca = TestCa::make({.sha1_root = sha1});
    FakePeer peer({.tls = ca.leaf});
    peer.route("GET", "/liveclientdata/gamestats", {.body = "{}"});
    // The two PEM texts are joined into one bundle. The peer's certificate comes from the test
    // root, so the handshake works only if the bundle is read past the publisher's root.
    HttpClient client({.trust = Trust::pinned(publisher + ca.root_pem)});
    test::Loop loop;
    auto r = send(loop, client, get(peer.url() + "/liveclientdata/gamestats"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, "{}");
  }
}

struct UploadCase {
  std::string name;
  std::size_t size;
  bool known_size;
  bool async_chunks;
};

class Upload : public testing::TestWithParam<UploadCase> {};

// Makes n letters in which misplaced bytes show. i * 7 alone would repeat every 26 bytes, so i /
// 251 shifts the run by one letter every 251 bytes: at i = 251 it is (1757 + 1) % 26 = 16, the
// letter q, where the plain run would have p.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST_P(Upload, StreamedBodyArrivesWhole) {
  const auto& c = GetParam();
  FakePeer peer;
  peer.route("PUT", "/up", {.status = 200});
  HttpClient client({});
  test::Loop loop;
  // The text and the position are shared pointers because the request, with its callbacks, is
  // copied into send. The copies then go on from one position.
  auto data = std::make_shared<std::string>(pattern(c.size));
  auto pos = std::make_shared<std::size_t>(0);
  Request r{.method = "PUT", .url = peer.url() + "/up"};
  // With a size the body goes out under a content-length; without one it has to be sent in chunked
  // form. Both are checked below.
  if (c.known_size) r.body_size = c.size;
  if (c.async_chunks) {
    // 65,536-byte chunks, each after a wait on the test's clock.
    r.chunks = [data, pos, &loop]() -> runtime::Task<std::expected<std::string, std::string>> {
      co_await loop.clock.sleep_for(20ms);
      // Once the data is used up n is 0 and the chunk is empty, which ends the body. An empty
      // upload gives that chunk on its first call, where substr at position 0 of an empty string
      // is still valid.
      auto n = std::min<std::size_t>(65'536, data->size() - *pos);
      std::string chunk = data->substr(*pos, n);
      *pos += n;
      co_return chunk;
    };
  } else {
    // Fills as much of the given buffer as there is data left. Returning 0 marks the end of the
    // body.
    r.producer = [data, pos](std::span<char> buf) -> std::expected<std::size_t, std::string> {
      auto n = std::min(buf.size(), data->size() - *pos);
      std::memcpy(buf.data(), data->data() + *pos, n);
      *pos += n;
      return n;
    };
  }
  auto start = loop.clock.steady();
  auto out = send(loop, client, r);
  ASSERT_TRUE(out) << out.error().text();
  auto seen = peer.requests_to("/up");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].body == *data) << seen[0].body.size();
  if (c.known_size) {
    EXPECT_EQ(seen[0].header("content-length"), std::to_string(c.size));
  } else {
    EXPECT_EQ(seen[0].header("transfer-encoding"), "chunked");
  }
  if (c.async_chunks) {
    // The division rounds up to whole chunks: 65,537 bytes need 2 of them, so at least 40 ms, and
    // an empty body needs none, so the bound is 0.
    EXPECT_GE(loop.clock.steady() - start, 20ms * ((c.size + 65'535) / 65'536));
  }
}

// 65,537 bytes is one more than a full chunk, so the last byte travels in a chunk of its own.
INSTANTIATE_TEST_SUITE_P(Net, Upload,
                         testing::Values(UploadCase{"known_size", 65'537, true, false},
                                         UploadCase{"chunked", 65'537, false, false},
                                         UploadCase{"async_chunks", 65'537, true, true},
                                         UploadCase{"async_empty", 0, true, true}),
                         tvl::test::NameOfCase{});

// Cancelling the sending task midway aborts the upload: the peer sees a short body.
TEST(Net, CancelledUploadClosesTheConnection) {
  FakePeer peer;
  HttpClient client({});
  test::Loop loop;
  auto calls = std::make_shared<int>(0);
  // The request promises 65,537 bytes, but its source gives 1000 and then sleeps for an hour, so
  // the upload can only end by being cancelled.
  Request r{.method = "PUT", .url = peer.url() + "/up", .body_size = 65'537};
  r.chunks = [calls, &loop]() -> runtime::Task<std::expected<std::string, std::string>> {
    if ((*calls)++ == 0) co_return std::string(1000, 'x');
    co_await loop.clock.sleep_for(1h);
    co_return std::string();
  };
  auto finished = loop.run([](HttpClient& c, Request r, runtime::Clock& clock) -> runtime::Task<bool> {
    // When the second is over the send is dropped and the result is empty, which is what the test
    // expects to see.
    auto done = co_await runtime::with_timeout(clock, std::chrono::seconds(1), c.send(std::move(r)));
    co_return done.has_value();
  }(client, std::move(r), loop.clock));
  EXPECT_FALSE(finished);
  // The peer works independently of the client's loop and may record the broken request a little
  // later, so the test waits for it instead of looking once.
  ASSERT_TRUE(test::eventually([&] { return !peer.requests().empty(); }));
  auto seen = peer.requests();
  EXPECT_FALSE(seen[0].complete);
  EXPECT_EQ(seen[0].request.body.size(), 1000u);
}

// With a stall bound, a peer that never answers and one that trickles a byte at a time both end
// with a time-out long before the whole-request deadline, which is what ends them without it.
TEST(Net, AStallBoundEndsAHungOrTricklingAnswer) {
  FakePeer peer;
  peer.route("GET", "/hang", {.stall = true});
  FakePeer::Route trickle;
  trickle.headers = {{"content-length", "1000"}};
  // One byte every 200 ms is about 5 a second, so the connection is never silent for the bound's 1
  // s. Watching for silence alone would let it go on, and the 1000 bytes announced would take 200
  // s.
  trickle.body_source = [] {
    std::this_thread::sleep_for(200ms);
    return std::string("x");
  };
  peer.route("GET", "/trickle", trickle);
  HttpClient client({.timeout = 30s, .stall = StallBound{16, 1s}});
  test::Loop loop;
  for (const char* path : {"/hang", "/trickle"}) {
    auto r = send(loop, client, get(peer.url() + path));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, Error::Kind::Timeout) << path;
    // The whole-request deadline gives the same kind of error. The words in the detail show that
    // the stall bound ended the request.
    EXPECT_NE(r.error().detail.find("too slow"), std::string::npos) << path << ": " << r.error().detail;
  }
}

// Cancelling the task that waits on an answer ends the wait at once with operation_aborted, long
// before the request's own deadline.
TEST(Net, CancelledTaskStopsWaiting) {
  FakePeer peer;
  peer.route("GET", "/wait", {.stall = true});
  boost::asio::io_context io;  // outlives the client, whose transfers hold its executor
  HttpClient client({});
  // Without the guard run() could return before the task is spawned, as there would be no work
  // yet.
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // Written on the runner thread and polled on the test's thread, hence atomic.
  std::atomic<int> outcome{0};  // 1: aborted, 2: answered, 3: another exception
  auto handle = runtime::spawn(io.get_executor(), "wait",
                               [](HttpClient& c, std::string url, std::atomic<int>& out) -> runtime::Task<void> {
                                 try {
                                   auto r = co_await c.send(get(url));
                                   out = 2;
                                 } catch (const boost::system::system_error& e) {
                                   out = e.code() == boost::asio::error::operation_aborted ? 1 : 3;
                                 }
                               }(client, peer.url() + "/wait", outcome));
  // Cancelling only after the peer has the request makes sure that the task is waiting for the
  // answer and not still connecting.
  ASSERT_TRUE(test::eventually([&] { return !peer.requests().empty(); }));
  handle.cancel();
  EXPECT_TRUE(test::eventually([&] { return outcome != 0; }, 5s));
  EXPECT_EQ(outcome, 1);
  // The guard has to go before the join: while it is held run() does not return and the join would
  // wait forever.
  work.reset();
  runner.join();
}

TEST(Net, OpenStreamsTheAnswerInChunks) {
  FakePeer peer;
  auto body = pattern(3u << 20);
  peer.route("GET", "/big", {.headers = {{"content-type", "application/octet-stream"}}, .body = body});
  HttpClient client({});
  test::Loop loop;
  auto [status, type, got, chunks] = loop.run(
      [](HttpClient& c, std::string url) -> runtime::Task<std::tuple<int, std::string, std::string, int>> {
        auto s = co_await c.open(get(url));
        // A failed open comes back as status 0 with the error text in the place of the content
        // type, so the status check below prints the reason.
        if (!s) co_return std::tuple{0, s.error().text(), std::string(), 0};
        std::string all;
        int n = 0;
        for (;;) {
          auto chunk = co_await (*s)->next();
          // An error and the regular end both leave the loop here. A body broken off by an error
          // is caught by the comparison with the full text below.
          if (!chunk || !*chunk) break;
          all += **chunk;
          ++n;
        }
        co_return std::tuple{(*s)->status(), find_header((*s)->headers(), "content-type").value_or(""), all, n};
      }(client, peer.url() + "/big"));
  EXPECT_EQ(status, 200) << type;
  EXPECT_EQ(type, "application/octet-stream");
  EXPECT_TRUE(got == body) << got.size();
  // More than one chunk shows that the 3 MiB were handed over piece by piece and not gathered
  // first.
  EXPECT_GT(chunks, 1);
}

// A body limit takes a body of exactly that size, and a streamed answer that goes on gets the
// bytes up to the limit and then its end as TooLarge.
TEST(Net, MaxBodyHoldsTheLimitAndNotAByteMore) {
  FakePeer peer;
  peer.route("GET", "/exact", {.body = std::string(1000, 'e')});
  peer.route("GET", "/endless", {.body_source = [] { return std::string(64 * 1024, 'n'); }});
  HttpClient client({});
  test::Loop loop;
  auto exact = get(peer.url() + "/exact");
  exact.max_body = 1000;
  auto r = send(loop, client, exact);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body.size(), 1000u);

  static constexpr std::uint64_t kLimit = 300'000;
  auto [taken, kind] = loop.run([](HttpClient& c, std::string url) -> runtime::Task<std::pair<std::uint64_t, Error::Kind>> {
    auto req = get(url);
    req.max_body = kLimit;
    auto s = co_await c.open(std::move(req));
    if (!s) co_return std::pair{std::uint64_t{0}, s.error().kind};
    std::uint64_t n = 0;
    for (;;) {
      auto chunk = co_await (*s)->next();
      if (!chunk) co_return std::pair{n, chunk.error().kind};
      // This body has no end, so a regular end would be wrong. It is reported as another kind to
      // make the check below fail.
      if (!*chunk) co_return std::pair{n, Error::Kind::Transport};
      n += (*chunk)->size();
    }
  }(client, peer.url() + "/endless"));
  EXPECT_EQ(kind, Error::Kind::TooLarge);
  // Four pieces of 65,536 make 262,144 bytes and a fifth would make 327,680. The bytes over
  // 300,000 must not be handed out, even when they arrive together with ones that fit.
  EXPECT_LE(taken, kLimit);
  EXPECT_GT(taken, 0u);
}

// Dropping a stream midway ends the transfer; the client keeps working.
TEST(Net, DroppedStreamLeavesTheClientUsable) {
  FakePeer peer;
  peer.route("GET", "/big", {.body = pattern(8u << 20)});
  peer.route("GET", "/small", {.body = "ok"});
  HttpClient client({});
  test::Loop loop;
  // Takes one chunk and returns. That destroys the stream while most of the 8 MiB is still unread.
  auto first = loop.run([](HttpClient& c, std::string url) -> runtime::Task<std::size_t> {
    auto s = co_await c.open(get(url));
    if (!s) co_return 0;
    auto chunk = co_await (*s)->next();
    // An error and an early end both count as 0 bytes, which the check below turns down.
    co_return chunk && *chunk ? (*chunk)->size() : 0;
  }(client, peer.url() + "/big"));
  EXPECT_GT(first, 0u);
  // The same client is used again: the transfer that was given up must not block or spoil the next
  // one.
  auto r = send(loop, client, get(peer.url() + "/small"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
}

}  // namespace
}  // namespace tvl::net
