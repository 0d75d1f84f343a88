// Storage uploads against a TLS fake storage on 127.0.0.1: headers and body of the PUT, pacing
// on the manual clock, dropping an upload, and URLs refused before anything is sent.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "api/api.hpp"
#include "support/fake_tokens.hpp"
#include "api/storage_url.hpp"
#include "log/log.hpp"
#include "runtime/timeout.hpp"
#include "support/fake_peer.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace tvl::api {
namespace {

std::string sha256_hex(std::string_view data) {
  // SHA-256 gives 32 bytes; EVP_Digest stores the number it wrote in n, which bounds the loop
  // below.
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits for each byte, the high half first: 0xa7 gives 10 and 7, so "a7".
  for (unsigned i = 0; i < n; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

// The same size gives the same bytes on every run. They repeat after 1,792 bytes, and 65,536 is
// not a multiple of that, so neighbouring blocks of 64 KiB differ. A block sent twice or in the
// wrong place changes the content and not just the length.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
  return s;
}

// Index of a header in the order it arrived; the number of headers when absent.
std::size_t position(const net::Headers& headers, std::string_view name) {
  // Header names are compared without regard to case, as HTTP requires. The name is copied into a
  // string because strcasecmp needs a closing zero, which a string_view does not promise.
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (strcasecmp(headers[i].name.c_str(), std::string(name).c_str()) == 0) return i;
  return headers.size();
}

test::FakePeer::Options tls_peer(const test::TestCa& ca) {
  test::FakePeer::Options o;
  o.tls = ca.leaf;
  return o;
}

test::FakePeer::Route status(int code) {
  test::FakePeer::Route r;
  r.status = code;
  return r;
}

// The order of the members matters, as they are built from top to bottom: the peer needs the
// certificate, and the client needs both the loop's clock and the root. They are destroyed in
// reverse, so the client goes before the clock it was given.
struct Storage {
  test::TestCa ca = test::TestCa::make();
  test::FakePeer peer{tls_peer(ca)};
  test::Loop loop;
  test::TempDir dir;
  // The site origin is only there to satisfy the constructor, since an upload goes to the full URL
  // it is given. The extra root is what lets the client accept the fake's certificate.
  Api api{{"http://127.0.0.1:9"}, std::make_shared<test::FakeTokens>(), loop.clock, net::Trust::system_plus(ca.root_pem)};

  // The default query carries the signature parameter that the client insists on. Tests pass their
  // own to check a particular signature text.
  std::string url(std::string_view path, std::string_view query = "X-Amz-Signature=s1g") const {
    return peer.url() + std::string(path) + "?" + std::string(query);
  }
};

TEST(StorageUploadTest, PartArrivesAsOnePutWithItsHeadersInOrder) {
  Storage s;
  s.peer.route("PUT", "/desktop-recordings/rec/3.mp4", test::FakePeer::Route{});
  // One byte more than 64 KiB, so a sender that works in blocks of that size has to send a last
  // block of a single byte.
  auto data = pattern(65'537);
  auto file = s.dir.write("part-3.mp4", data);
  auto sha = sha256_hex(data);

  auto r = s.loop.run(s.api.put_part(s.url("/desktop-recordings/rec/3.mp4"), file, sha));
  ASSERT_TRUE(r) << api_error_display(r.error());
  auto puts = s.peer.requests_to("/desktop-recordings/rec/3.mp4");
  ASSERT_EQ(puts.size(), 1u);
  const auto& put = puts[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.query, "X-Amz-Signature=s1g");
  EXPECT_EQ(put.body.size(), data.size());
  // The digests are compared rather than the bodies, which keeps a failure message short.
  EXPECT_EQ(sha256_hex(put.body), sha);
  EXPECT_EQ(put.header("content-type"), "video/mp4");
  EXPECT_EQ(put.header("content-length"), "65537");
  EXPECT_EQ(put.header("x-upsert"), "true");
  EXPECT_EQ(put.header("x-amz-checksum-sha256"), checksum_header(sha));
  // Storage is reached through the signed URL alone: neither the site's bearer token nor its own
  // header may go to that host.
  EXPECT_EQ(put.header("authorization"), std::nullopt);
  EXPECT_EQ(put.header("x-tvl-upload"), std::nullopt);
  // A header that is absent gets the position after the last one. If one of the first three were
  // missing, it would sort behind those that follow and the check would fail.
  auto order = {position(put.headers, "content-type"), position(put.headers, "content-length"),
                position(put.headers, "x-upsert"), position(put.headers, "x-amz-checksum-sha256")};
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // Needed as well, because a missing last header would also sit at the end and leave the order
  // looking right.
  EXPECT_LT(position(put.headers, "x-amz-checksum-sha256"), put.headers.size());
  // header() yields one value for a name, so a second content-length would go unnoticed above.
  // Counting the names shows it.
  int lengths = 0;
  for (const auto& h : put.headers) lengths += strcasecmp(h.name.c_str(), "content-length") == 0;
  EXPECT_EQ(lengths, 1);
}

TEST(StorageUploadTest, PacedUploadTakesItsSizeOverTheRateOnTheClock) {
  struct Case {
    std::size_t size;
    std::uint64_t rate;
  };
  // At these rates the uploads should take 10 s, just over 1 s, 0 s and 10 s. In the last case the
  // rate is 0, which counts as 1 byte a second, so 10 bytes take 10 s instead of dividing by zero.
  for (auto c : {Case{1'000'000, 100'000}, Case{65'537, 65'536}, Case{0, 10}, Case{10, 0}}) {
    Storage s;
    s.peer.route("PUT", "/desktop-replays/r.rofl", test::FakePeer::Route{});
    auto file = s.dir.write("r.rofl", pattern(c.size));
    // Time is read from the loop's manual clock, so the seconds measured are simulated and the
    // test does not wait for them.
    auto start = s.loop.clock.steady();
    auto r = s.loop.run(s.api.put_file_paced(s.url("/desktop-replays/r.rofl"), file, c.rate));
    ASSERT_TRUE(r) << api_error_display(r.error());
    double took = std::chrono::duration<double>(s.loop.clock.steady() - start).count();
    double expected = static_cast<double>(c.size) / static_cast<double>(std::max<std::uint64_t>(c.rate, 1));
    // A tenth of the expected time is allowed either way. The small constant keeps the empty file,
    // whose expected time is 0, from failing on rounding alone.
    EXPECT_NEAR(took, expected, expected * 0.1 + 1e-9) << c.size << " bytes at " << c.rate;
    auto puts = s.peer.requests_to("/desktop-replays/r.rofl");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body.size(), c.size);
    EXPECT_EQ(puts[0].header("content-type"), "application/octet-stream");
    // The length is announced even when the body is sent slowly, and an empty file announces 0.
    EXPECT_EQ(puts[0].header("content-length"), std::to_string(c.size));
  }
}

// The storage answers 204 here, so success is not tied to the status 200.
TEST(StorageUploadTest, WholeFilePut) {
  Storage s;
  s.peer.route("PUT", "/desktop-clips/c1.mp4", status(204));
  auto data = pattern(200'000);
  auto file = s.dir.write("c1.mp4", data);
  auto r = s.loop.run(s.api.put_file(s.url("/desktop-clips/c1.mp4"), file, "video/mp4"));
  ASSERT_TRUE(r) << api_error_display(r.error());
  auto put = s.peer.requests_to("/desktop-clips/c1.mp4").at(0);
  EXPECT_EQ(put.body, data);
  EXPECT_EQ(put.header("content-type"), "video/mp4");
  EXPECT_EQ(put.header("x-upsert"), "true");
  EXPECT_EQ(put.header("authorization"), std::nullopt);
}

TEST(StorageUploadTest, DroppedUploadClosesTheConnection) {
  Storage s;
  s.peer.route("PUT", "/desktop-replays/big.rofl", test::FakePeer::Route{});
  // At 65,536 bytes a second these 1,048,576 bytes need about 16 s, far more than the timeout
  // below allows.
  auto file = s.dir.write("big.rofl", pattern(1 << 20));
  // 16 chunks of 64 KiB, one a second: dropped after about three of them.
  auto finished = s.loop.run(
      [](Api& api, std::string url, std::filesystem::path file, runtime::Clock& clock) -> runtime::Task<bool> {
        // 3.5 s lies between two chunks, so the cut does not depend on which of two events at the
        // same moment comes first. When the time is up the result has no value and the upload is
        // dropped with its task. The URL and the file name are parameters taken by value, so they
        // live in the coroutine for as long as it is suspended.
        auto done = co_await runtime::with_timeout(clock, std::chrono::milliseconds(3'500),
                                                   api.put_file_paced(url, file, std::uint64_t{65'536}));
        co_return done.has_value();
      }(s.api, s.url("/desktop-replays/big.rofl"), file, s.loop.clock));
  EXPECT_FALSE(finished);
  // The fake notices the closed connection in its own time, so the test polls for the record
  // instead of expecting it at once.
  ASSERT_TRUE(test::eventually([&] { return !s.peer.requests().empty(); }));
  auto recorded = s.peer.requests().at(0);
  // Not complete means that the announced length did not arrive: the client closed the connection
  // and did not finish the body in the background.
  EXPECT_FALSE(recorded.complete);
  EXPECT_LT(recorded.request.body.size(), std::size_t{1} << 20);
}

TEST(StorageUploadTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::string url;  // "{}" stands for the fake's own origin
    std::string sha;
    std::string file;
    std::string outcome;
  };
  const std::string good_sha(64, 'a');
  // Each row breaks one rule and keeps the others. The checksum starting with z still has 64
  // characters, so only the test for hex digits can refuse it. A bad URL or checksum gives the
  // unexpected error, while a file that cannot be read is reported as unreachable with the reason,
  // although no connection was tried.
  const Case cases[] = {
      {"http scheme", "http://127.0.0.1:1/desktop-clips/a?X-Amz-Signature=1", good_sha, "a", "unexpected platform response"},
      {"no signature", "{}/desktop-clips/a?X-Amz-Credential=1", good_sha, "a", "unexpected platform response"},
      {"lower-case name", "{}/desktop-clips/a?x-amz-signature=1", good_sha, "a", "unexpected platform response"},
      {"wrong folder", "{}/desktop-other/a?X-Amz-Signature=1", good_sha, "a", "unexpected platform response"},
      {"climbs out", "{}/desktop-clips/../a?X-Amz-Signature=1", good_sha, "a", "unexpected platform response"},
      {"empty url", "", good_sha, "a", "unexpected platform response"},
      {"short checksum", "{}/desktop-recordings/a?X-Amz-Signature=1", std::string(63, 'a'), "a",
       "unexpected platform response"},
      {"checksum not hex", "{}/desktop-recordings/a?X-Amz-Signature=1", "z" + std::string(63, 'a'), "a",
       "unexpected platform response"},
      {"missing file", "{}/desktop-recordings/a?X-Amz-Signature=1", good_sha, "missing",
       "platform unreachable: read file: entity not found"},
      {"a folder", "{}/desktop-recordings/a?X-Amz-Signature=1", good_sha, "",
       "platform unreachable: read file: is a directory"},
  };
  for (const auto& c : cases) {
    Storage s;
    // Accepts any method on this path. If a check for a part were missing, the upload would
    // succeed and the test would fail on the result.
    s.peer.route("*", "/desktop-recordings/a", test::FakePeer::Route{});
    auto present = s.dir.write("a", "bytes");
    // "a" picks the file just written, an empty name the folder itself, and any other name a path
    // that does not exist.
    auto file = c.file == "a" ? present : c.file.empty() ? s.dir.path() : s.dir / c.file;
    auto url = c.url;
    // The fake's port is known only once it runs, so its origin is put in here; substr(2) drops
    // the two braces.
    if (url.starts_with("{}")) url = s.peer.url() + url.substr(2);
    auto r = s.loop.run(s.api.put_part(url, file, c.sha));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(api_error_display(r.error()), c.outcome) << c.name;
    EXPECT_TRUE(s.peer.requests().empty()) << c.name;
  }
}

// From storage, 401 and 429 have no special meaning: they come back as plain HTTP errors, not as
// signed out or as a limit with a wait. The paced and the whole-file form log under different
// messages.
TEST(StorageUploadTest, FailedStatusIsHttpAndLogged) {
  struct Case {
    int status;
    bool paced;
  };
  for (auto c : {Case{401, false}, Case{429, true}, Case{500, true}}) {
    Storage s;
    s.peer.route("PUT", "/desktop-clips/c", status(c.status));
    auto file = s.dir.write("c", "x");
    log::Capture logs;
    auto url = s.url("/desktop-clips/c", "X-Amz-Signature=secret-signature");
    auto r = c.paced ? s.loop.run(s.api.put_file_paced(url, file, std::uint64_t{1'000'000}))
                     : s.loop.run(s.api.put_file(url, file, "video/mp4"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::http(static_cast<std::uint16_t>(c.status)));
    auto events = logs.named(c.paced ? "storage upload failed (paced)" : "storage upload failed");
    ASSERT_EQ(events.size(), 1u) << c.status;
    EXPECT_EQ(events[0].field("status"), std::to_string(c.status));
    // The whole captured log is searched, not just the one event, since the signature in the URL
    // grants access to the upload.
    EXPECT_EQ(logs.text().find("secret-signature"), std::string::npos);
  }
}

TEST(StorageUploadTest, TransportErrorTextCarriesNoSignedUrl) {
  Storage s;
  // The URL is built before the peer stops, so it names a port where nothing listens any more and
  // the connection fails.
  auto url = s.url("/desktop-clips/c", "X-Amz-Signature=secret-signature");
  s.peer.stop();
  auto file = s.dir.write("c", "x");
  auto r = s.loop.run(s.api.put_file(url, file, "video/mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Unreachable);
  // Transport errors often quote the address they failed on, so the text must have lost the URL
  // before it reaches the caller.
  EXPECT_EQ(api_error_display(r.error()).find("secret-signature"), std::string::npos) << api_error_display(r.error());
}

}  // namespace
}  // namespace tvl::api

namespace tvl::api {
namespace {

TEST(StorageUploadTest, StorageWithACertificateFromAnotherRootIsRefused) {
  Storage s;
  auto other = test::TestCa::make({.name = "Unrelated Root"});
  // This client trusts a root that did not issue the storage's certificate. Everything else about
  // the upload is valid, so only the certificate check can stop it.
  Api stranger({"http://127.0.0.1:9"}, std::make_shared<test::FakeTokens>(), s.loop.clock,
               net::Trust::system_plus(other.root_pem));
  auto file = s.dir.write("c", "x");
  auto r = s.loop.run(stranger.put_file(s.url("/desktop-clips/c"), file, "video/mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Unreachable);
  // The fake may have recorded something of the failed connection, so the list need not be empty;
  // what counts is that no PUT is in it.
  for (const auto& seen : s.peer.requests()) EXPECT_NE(seen.request.method, "PUT");
}

}  // namespace
}  // namespace tvl::api
