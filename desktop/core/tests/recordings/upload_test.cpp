// The recording upload against a fake site (HTTP) and a fake TLS storage on 127.0.0.1, with the
// paced PUTs on the virtual clock.
#include "recordings/upload.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "api/api.hpp"
#include "support/fake_tokens.hpp"
#include "api/storage_url.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "support/fake_peer.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;
using test::FakePeer;

// Computes the expected digest directly with OpenSSL, so the tests do not check the program's
// hashing against itself. The high half of each byte comes first: 0x3a gives "3a".
std::string sha256_hex(std::string_view data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {kHex[d[i] >> 4], kHex[d[i] & 15]};
  return out;
}

// Gives a fake server the certificate issued by the test authority, which makes it answer over
// TLS.
FakePeer::Options tls(const test::TestCa& ca) {
  FakePeer::Options o;
  o.tls = ca.leaf;
  return o;
}

FakePeer::Route json_reply(std::string body) {
  FakePeer::Route r;
  r.headers = {{"content-type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// One complete setup for an upload. Members are initialised in the order they are declared, so the
// authority must stand before the storage and the API client, and the temporary folder before the
// game's path.
struct Bench {
  test::TestCa ca = test::TestCa::make();
  FakePeer site;
  FakePeer storage{tls(ca)};
  test::Loop loop;
  test::TempDir dir;
  // The test root is added to the system's, because the client would otherwise refuse the
  // storage's certificate.
  api::Api api{{site.url()}, std::make_shared<test::FakeTokens>(), loop.clock, net::Trust::system_plus(ca.root_pem)};
  fs::path game = dir / "recordings/987";
  std::map<std::uint32_t, std::string> contents;
  PartHashCache cache;

  // Segments seg-1..seg-n of distinct content, the index finished and waiting for nothing.
  explicit Bench(std::uint32_t parts = 3) {
    fs::create_directories(game);
    GameRecording r = new_recording(987);
    r.platform_id = "BR1";
    r.clock = {1'699'999'990'000, true};
    r.clock_anchors = {{1'700'000'000'000, 1'699'999'990'000}};
    for (std::uint32_t n = 1; n <= parts; ++n) {
      // Each part has its own letter and length (part 1 is 70,001 times b), so a swapped or
      // repeated part shows in its body, size and digest.
      contents[n] = std::string(70'000 + n, static_cast<char>('a' + n));
      auto p = dir.write("recordings/987/seg-" + std::to_string(n) + ".mp4", contents[n]);
      r.segments.push_back({p.string(), 1'700'000'000'000 + n * 20'000, 1'700'000'020'000 + n * 20'000});
    }
    EXPECT_TRUE(save_recording(r, game));
  }

  // Sets up the three steps of sending one part: the site hands out an upload address, the storage
  // takes the PUT, and the site is told that the part is complete. The confirmed flag is the
  // site's answer to that last step and says whether it now holds the whole recording.
  void parts_answer(std::string_view id, std::uint32_t n, bool confirmed) {
    const std::string base = "/api/desktop/recordings/" + std::string(id) + "/parts/" + std::to_string(n);
    const std::string put = "/desktop-recordings/" + std::string(id) + "/" + std::to_string(n) + ".mp4";
    site.route("POST", base + "/url", json_reply(R"({"url":")" + storage.url() + put + R"(?X-Amz-Signature=s"})"));
    site.route("POST", base + "/complete", json_reply(confirmed ? R"({"confirmed":true})" : R"({"confirmed":false})"));
    storage.route("PUT", put, FakePeer::Route{});
  }

  std::expected<UploadOutcome, api::ApiError> upload(std::function<bool()> stop = [] { return false; }) {
    // The loop runs the upload to its end before returning, so the hasher may refer to the bench's
    // cache.
    return loop.run(upload_recording(api, game, "BR1", "0.1.45", std::move(stop),
                                     [this](const fs::path& p) { return cached_part_hash(cache, p); }));
  }
};

TEST(RecordingUpload, SendsMissingPartsPacedAndChecksummedThenDropsTheFootage) {
  Bench b;
  // The site already holds part 1, so only parts 2 and 3 should be sent. Confirmation comes with
  // the last of them.
  b.site.route("POST", "/api/desktop/recordings",
               json_reply(R"({"recordingId":"3f2a-00b1","parts":[{"index":1,"uploaded":true}],"confirmed":false})"));
  b.parts_answer("3f2a-00b1", 2, false);
  b.parts_answer("3f2a-00b1", 3, true);
  const auto start = b.loop.clock.steady();
  log::Capture logs;

  auto r = b.upload();
  ASSERT_TRUE(r) << api::api_error_display(r.error());
  EXPECT_EQ(*r, UploadOutcome(upload::Confirmed{}));

  auto reg = b.site.requests_to("/api/desktop/recordings");
  ASSERT_EQ(reg.size(), 1u);
  auto manifest = json::parse(reg[0].body);
  ASSERT_TRUE(manifest);
  // The manifest is compared as text because its keys are written in alphabetical order without
  // spaces. That fixes its beginning exactly, up to the first segment.
  EXPECT_TRUE(reg[0].body.starts_with(R"({"anchors":[{"offsetMs":1699999990000,"wallMs":1700000000000}],)"
                                      R"("appVersion":"0.1.45","clock":{"offsetMs":1699999990000,"synced":true},)"
                                      R"("final":true,"gameId":987,"holes":[],"platformId":"BR1","segments":[)"));
  EXPECT_EQ((*manifest)["segments"][1]["sha256"], sha256_hex(b.contents[2]));
  EXPECT_EQ((*manifest)["segments"][1]["sizeBytes"], b.contents[2].size());
  EXPECT_EQ(reg[0].header("authorization"), "Bearer token-1");

  EXPECT_TRUE(b.storage.requests_to("/desktop-recordings/3f2a-00b1/1.mp4").empty());
  std::uint64_t bytes = 0;
  for (std::uint32_t n : {2u, 3u}) {
    auto puts = b.storage.requests_to("/desktop-recordings/3f2a-00b1/" + std::to_string(n) + ".mp4");
    ASSERT_EQ(puts.size(), 1u) << n;
    EXPECT_EQ(puts[0].body, b.contents[n]);
    EXPECT_EQ(puts[0].header("x-amz-checksum-sha256"), api::checksum_header(sha256_hex(b.contents[n])));
    // The signed address is what admits the upload, so the site's bearer token must not be sent on
    // to the storage.
    EXPECT_EQ(puts[0].header("authorization"), std::nullopt);
    auto done = b.site.requests_to("/api/desktop/recordings/3f2a-00b1/parts/" + std::to_string(n) + "/complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].body, R"({"sha256":")" + sha256_hex(b.contents[n]) + R"(","sizeBytes":)" +
                                std::to_string(b.contents[n].size()) + "}");
    bytes += b.contents[n].size();
  }
  // Paced at 3 MB/s on the virtual clock.
  const double took = std::chrono::duration<double>(b.loop.clock.steady() - start).count();
  // Two parts of 70,002 and 70,003 bytes take about 0.047 s at this rate. The tolerance of 0.02 s
  // still tells a paced upload from an unpaced one, which would take no virtual time.
  EXPECT_NEAR(took, static_cast<double>(bytes) / 3'000'000.0, 0.02);

  auto saved = load_recording(b.game);
  ASSERT_TRUE(saved);
  // Only parts sent from here are listed; part 1 was reported by the site and is not added.
  EXPECT_EQ(saved->uploaded_parts, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_TRUE(saved->footage_confirmed);
  EXPECT_TRUE(saved->segments.empty());
  // Once the footage is dropped, cut_from still describes the three segments, while the list of
  // files on disk is empty.
  EXPECT_EQ(saved->cut_from.size(), 3u);
  EXPECT_FALSE(fs::exists(b.game / "seg-2.mp4"));
  auto info = logs.named("full recording on the server");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].field("parts_sent"), "2");
  EXPECT_EQ(info[0].field("parts"), "3");
}

TEST(RecordingUpload, FootageStaysWhileAClipWaits) {
  Bench b(1);
  auto r = *load_recording(b.game);
  recordings::Clip c;
  c.id = "987-10";
  c.path = "/c/987-10.mp4";
  // The clip has not been uploaded, so the footage must stay even though the site confirms the
  // recording.
  r.clips = {c};
  // The local list says that part 1 was sent, but the site reports no parts. The site's answer
  // decides, and the part is sent again.
  r.uploaded_parts = {1};
  ASSERT_TRUE(save_recording(r, b.game));
  b.site.route("POST", "/api/desktop/recordings", json_reply(R"({"recordingId":"ab","parts":[]})"));
  b.parts_answer("ab", 1, true);
  auto out = b.upload();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, UploadOutcome(upload::Confirmed{}));
  auto saved = load_recording(b.game);
  EXPECT_TRUE(saved->footage_confirmed);
  EXPECT_EQ(saved->segments.size(), 1u);
  EXPECT_EQ(saved->uploaded_parts, std::vector<std::uint32_t>{1});  // not listed twice
  EXPECT_TRUE(fs::exists(b.game / "seg-1.mp4"));
}

TEST(RecordingUpload, OutcomesWithoutSendingEveryPart) {
  struct Case {
    std::string name;
    std::string registration;
    std::function<bool()> stop;
    UploadOutcome want;
  };
  auto never = [] { return false; };
  // An absent or empty recording id means trying later: after the 30 s the site gives, or after 60
  // when the wait is null. With every part already held, the result is NotConfirmed with 0 sent,
  // because the site has not said that the recording is confirmed.
  std::vector<Case> cases{
      {"no recording id", R"({"retryAfterS":30})", never, upload::RetryLater{30}},
      {"null wait", R"({"recordingId":"","retryAfterS":null})", never, upload::RetryLater{60}},
      {"confirmed at once", R"({"recordingId":"ab","confirmed":true})", never, upload::Confirmed{}},
      {"all held", R"({"recordingId":"ab","parts":[{"index":1,"uploaded":true},{"index":2,"uploaded":true}]})", never,
       upload::NotConfirmed{0}},
      {"paused", R"({"recordingId":"ab"})", [] { return true; }, upload::Paused{0}}};
  for (const auto& c : cases) {
    Bench b(2);
    b.site.route("POST", "/api/desktop/recordings", json_reply(c.registration));
    auto r = b.upload(c.stop);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
    // The single request is the registration; none of these answers leads to asking for an upload
    // address.
    EXPECT_EQ(b.site.requests().size(), 1u) << c.name;
    EXPECT_TRUE(b.storage.requests().empty()) << c.name;
  }
}

TEST(RecordingUpload, PausesBetweenPartsAndStopsAtConfirmation) {
  Bench b(5);
  b.site.route("POST", "/api/desktop/recordings", json_reply(R"({"recordingId":"ab"})"));
  // Confirmation already comes with part 2, so part 3 must not be sent although its routes are
  // ready.
  for (std::uint32_t n = 1; n <= 5; ++n) b.parts_answer("ab", n, n == 2);
  auto r = b.upload();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, UploadOutcome(upload::Confirmed{}));
  EXPECT_TRUE(b.storage.requests_to("/desktop-recordings/ab/3.mp4").empty());

  Bench p(5);
  p.site.route("POST", "/api/desktop/recordings", json_reply(R"({"recordingId":"ab"})"));
  for (std::uint32_t n = 1; n <= 5; ++n) p.parts_answer("ab", n, false);
  int asked = 0;
  // The callback is asked before each part. The first three answers are false and let three parts
  // through, and the fourth stops the upload with Paused{3}.
  r = p.upload([&] { return ++asked > 3; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, UploadOutcome(upload::Paused{3}));
}

TEST(RecordingUpload, NothingToSendAndRefusals) {
  {
    Bench b(1);
    fs::remove(b.game / "segments.json");
    EXPECT_EQ(*b.upload(), UploadOutcome(upload::NothingToSend{}));
    EXPECT_TRUE(b.site.requests().empty());
  }
  {
    Bench b(1);
    auto r = *load_recording(b.game);
    // An index that is still being recorded has no final list of segments, so not even the
    // registration is sent.
    r.recording = true;
    ASSERT_TRUE(save_recording(r, b.game));
    EXPECT_EQ(*b.upload(), UploadOutcome(upload::NothingToSend{}));
    EXPECT_TRUE(b.site.requests().empty());
  }
  // The id becomes a piece of the later request paths. One with an underscore, a space, or dots
  // and a slash ends the upload with an error right after the registration.
  for (std::string id : {"3f2a_00b1", "3f2a 00b1", "../x"}) {
    Bench b(1);
    b.site.route("POST", "/api/desktop/recordings", json_reply(R"({"recordingId":")" + id + R"("})"));
    auto r = b.upload();
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), api::ApiError::unexpected()) << id;
    EXPECT_EQ(b.site.requests().size(), 1u) << id;
  }
}

TEST(RecordingUpload, OversizedPartIsSkippedWithAWarning) {
  Bench b(2);
  b.site.route("POST", "/api/desktop/recordings", json_reply(R"({"recordingId":"ab"})"));
  b.parts_answer("ab", 2, false);
  log::Capture logs;
  auto hasher = [&](const fs::path& p) -> std::optional<PartDigest> {
    auto d = cached_part_hash(b.cache, p);
    // Only the reported size is raised past the limit, which avoids writing a file that large. The
    // check therefore has to work from the digest's size.
    if (d && p.filename() == "seg-1.mp4") d->size = kMaxPartBytes + 1;
    if (d && p.filename() == "seg-2.mp4") d->size = b.contents[2].size();
    return d;
  };
  auto r = b.loop.run(upload_recording(b.api, b.game, "BR1", "0.1.45", [] { return false; }, hasher));
  ASSERT_TRUE(r);
  // The oversized part does not end the upload: part 2 still goes out and is the one counted here.
  EXPECT_EQ(*r, UploadOutcome(upload::NotConfirmed{1}));
  auto warn = logs.named("recording part too large: not sent");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].field("part"), "1");
  EXPECT_EQ(warn[0].field("size"), std::to_string(kMaxPartBytes + 1));
  EXPECT_TRUE(b.site.requests_to("/api/desktop/recordings/ab/parts/1/url").empty());
}

TEST(RecordingUpload, ErrorsEndTheAttemptAndMarkNothing) {
  Bench b(2);
  b.site.route("POST", "/api/desktop/recordings", json_reply(R"({"recordingId":"ab"})"));
  b.parts_answer("ab", 1, false);
  FakePeer::Route refused;
  refused.status = 500;
  // Set after parts_answer, so this refusal takes the place of the accepting PUT route for part 1.
  b.storage.route("PUT", "/desktop-recordings/ab/1.mp4", refused);
  auto r = b.upload();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), api::ApiError::http(500));
  EXPECT_TRUE(load_recording(b.game)->uploaded_parts.empty());
  // A part is reported complete only after the storage has taken it. The 500 ends the attempt
  // before that and before part 2, and the index records nothing as sent.
  EXPECT_TRUE(b.site.requests_to("/api/desktop/recordings/ab/parts/1/complete").empty());
}

TEST(PartHashes, ManifestPartsAndTheCache) {
  test::TempDir dir;
  GameRecording r = new_recording(1);
  auto a = dir.write("seg-0.mp4", "aaa");
  auto b = dir.write("seg-1.mp4", "bb");
  dir.write("empty/seg-2.mp4", "");
  auto c = dir.write("notes.txt", "n");
  // Of these five segments two become parts. The empty file, the name without a segment number and
  // the file that does not exist are left out.
  r.segments = {{a.string(), 1, 2}, {b.string(), 2, 3}, {(dir / "empty/seg-2.mp4").string(), 3, 4},
                {c.string(), 4, 5}, {(dir / "seg-9.mp4").string(), 5, 6}};
  PartHashCache cache;
  auto hasher = [&](const fs::path& p) { return cached_part_hash(cache, p); };
  auto parts = recording_parts(r, hasher);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (RecordingPart{0, 1, 2, 3, sha256_hex("aaa")}));
  EXPECT_EQ(parts[1].index, 1u);
  // The text file and the missing file leave no entry, so the cache holds the two parts and the
  // empty file.
  EXPECT_EQ(cache.size(), 3u);  // the empty file was hashed too

  // Same size and time keeps the digest; another size hashes again.
  const auto t = fs::last_write_time(a);
  { std::ofstream(a, std::ios::trunc) << "zzz"; }
  // Rewriting the file changed its time, so the old time is put back to leave size and time as the
  // cache knows them.
  fs::last_write_time(a, t);
  EXPECT_EQ(hasher(a)->sha256, sha256_hex("aaa"));
  { std::ofstream(a, std::ios::trunc) << "zzzz"; }
  EXPECT_EQ(hasher(a)->sha256, sha256_hex("zzzz"));

  auto manifest = build_manifest(r, "BR1", "v", hasher);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->final);
  // Position 1 is directly behind the opening brace: the key is written even when the recording
  // has no anchors.
  EXPECT_EQ(json::write_compact(manifest_json(*manifest)).find(R"("anchors":[])"), 1u);
  r.recording = true;
  EXPECT_FALSE(build_manifest(r, "BR1", "v", hasher));

  // Forgetting a folder removes the entries below it, here the one for the empty file, and keeps
  // the rest.
  cache.forget(dir.path() / "empty");
  EXPECT_EQ(cache.size(), 2u);
  PartHashCache sibling;
  auto in123 = dir.write("123/seg-1.mp4", "x");
  auto in1234 = dir.write("1234/seg-1.mp4", "y");
  sibling.hash(in123);
  sibling.hash(in1234);
  // The folder 1234 begins with the same characters as 123 but is another folder, so its entry
  // must remain.
  forget_cached_hashes(sibling, dir / "123");
  EXPECT_EQ(sibling.size(), 1u);
}

TEST(PartHashes, SegmentNumbers) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> want;
  };
  // Leading zeros and a plus are read as a plain number, and the extension may be absent. Only the
  // last extension is taken off, so seg-3.tmp.mp4 leaves 3.tmp, which is no number. The prefix is
  // case-sensitive.
  for (auto c : {Case{"seg-007.mp4", 7}, Case{"seg-+7.mp4", 7}, Case{"seg-7", 7}, Case{"seg-.mp4", {}},
                 Case{"seg--1.mp4", {}}, Case{"SEG-1.mp4", {}}, Case{"seg-1a.mp4", {}}, Case{"seg-4294967296.mp4", {}},
                 Case{"seg-3.tmp.mp4", {}}, Case{"..", {}}})
    EXPECT_EQ(segment_number(fs::path("/r/1") / c.name), c.want) << c.name;
}

}  // namespace
}  // namespace tvl::recordings
