// Decoding the site's answers and writing the claims.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api/storage_url.hpp"
#include "support/case_name.hpp"

namespace tvl::api {
namespace {

// The decoded record written back as JSON, or "Unexpected".
template <class T>
std::string decoded(std::string_view body) {
  // Decodes and encodes again, so a row checks both directions at once. A failure of another kind
  // gets its own text, which matches no expected value in the table.
  auto r = decode_reply<T>(body);
  if (!r) return r.error() == ApiError::unexpected() ? "Unexpected" : "other error";
  return json::write_compact(json::encode(*r));
}

// The decoder is a plain function pointer: each instance of decoded<T> has the same signature, so
// rows for different record types fit in one table.
struct DecodeCase {
  const char* name;
  std::string (*decode)(std::string_view);
  std::string body;
  std::string expected;
};
using tvl::test::PrintTo;

class ReplyDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ReplyDecodeTest, Decodes) { EXPECT_EQ(GetParam().decode(GetParam().body), GetParam().expected); }

constexpr auto kX = "Unexpected";

// The rows pin down how strict decoding is. Unknown members are skipped, but a repeated member,
// trailing text or a wrong type refuses the whole body. Null is judged per member: retryAfterS
// accepts it, riotId and a moments state do not. Whole numbers in fractional members come back
// with a decimal, 3 as 3.0. The index 4294967296 is 2^32, one more than 32 unsigned bits hold. An
// empty body is refused for a Ticket but reads as null for a plain Json value.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyDecodeTest,
    testing::Values(
        DecodeCase{"me extra member", decoded<Me>, R"({"riotId":"a#1","x":{"y":[1]}})", R"({"riotId":"a#1","platform":null})"},
        DecodeCase{"me platform", decoded<Me>, R"( {"platform":"BR1","riotId":"a#1"} )", R"({"riotId":"a#1","platform":"BR1"})"},
        DecodeCase{"me riotId null", decoded<Me>, R"({"riotId":null})", kX},
        DecodeCase{"me only platform", decoded<Me>, R"({"platform":"BR1"})", kX},
        DecodeCase{"me twice", decoded<Me>, R"({"riotId":"a","riotId":"b"})", kX},
        DecodeCase{"me trailing word", decoded<Me>, R"({"riotId":"a"} x)", kX},
        DecodeCase{"me empty body", decoded<Me>, "", kX},
        DecodeCase{"me array", decoded<Me>, R"(["a#1"])", kX},
        DecodeCase{"refresh cooldown", decoded<RefreshState>, R"({"state":"cooldown","retryAfterS":90})",
                   R"({"state":"cooldown","retryAfterS":90})"},
        DecodeCase{"refresh null wait", decoded<RefreshState>, R"({"state":"idle","retryAfterS":null,"finishedAt":"t"})",
                   R"({"state":"idle","finishedAt":"t"})"},
        DecodeCase{"refresh negative", decoded<RefreshState>, R"({"state":"idle","retryAfterS":-1})", kX},
        DecodeCase{"refresh fraction", decoded<RefreshState>, R"({"state":"idle","retryAfterS":1.5})", kX},
        DecodeCase{"moments empty", decoded<MomentsState>, "{}", R"({"state":"","moments":[]})"},
        DecodeCase{"moments state null", decoded<MomentsState>, R"({"state":null})", kX},
        DecodeCase{"moments list", decoded<MomentsState>,
                   R"({"state":"ready","moments":[{"id":"m","kind":"kill","startS":3,"endS":4.5,"x":1}]})",
                   R"({"state":"ready","moments":[{"id":"m","kind":"kill","startS":3.0,"endS":4.5}]})"},
        DecodeCase{"moments bad element", decoded<MomentsState>,
                   R"({"moments":[{"id":"m","kind":"kill","startS":"3","endS":4}]})", kX},
        DecodeCase{"clip slot without url", decoded<ClipSlot>, R"({"clipId":"c1"})", R"({"clipId":"c1","uploadUrl":""})"},
        DecodeCase{"clip slot without id", decoded<ClipSlot>, R"({"uploadUrl":"u"})", kX},
        DecodeCase{"match link", decoded<MatchLink>, R"({"matchUrl":"https://m","x":2})", R"({"matchUrl":"https://m"})"},
        DecodeCase{"game ended after extra", decoded<GameEnded>, R"({"n":1,"state":"pending"})", R"({"state":"pending"})"},
        DecodeCase{"game ended capital", decoded<GameEnded>, R"({"state":"Stored"})", kX},
        DecodeCase{"game ended other word", decoded<GameEnded>, R"({"state":"done"})", kX},
        DecodeCase{"game ended number", decoded<GameEnded>, R"({"state":1})", kX},
        DecodeCase{"game ended no state", decoded<GameEnded>, R"({"x":"stored"})", kX},
        DecodeCase{"game ended state twice", decoded<GameEnded>, R"({"state":"stored","state":"stored"})", kX},
        DecodeCase{"clip requests empty", decoded<ClipRequests>, R"({"requests":[]})", R"({"requests":[]})"},
        DecodeCase{"clip requests missing", decoded<ClipRequests>, "{}", kX},
        DecodeCase{"clip request no reason", decoded<ClipRequests>,
                   R"({"requests":[{"id":"r","platformId":"BR1","gameId":7,"startS":1,"endS":2}]})",
                   R"({"requests":[{"id":"r","platformId":"BR1","gameId":7,"startS":1.0,"endS":2.0,"reason":""}]})"},
        DecodeCase{"clip request reason null", decoded<ClipRequests>,
                   R"({"requests":[{"id":"r","platformId":"BR1","gameId":7,"startS":1,"endS":2,"reason":null}]})", kX},
        DecodeCase{"clip request game fraction", decoded<ClipRequests>,
                   R"({"requests":[{"id":"r","platformId":"BR1","gameId":7.5,"startS":1,"endS":2}]})", kX},
        DecodeCase{"recording empty", decoded<RecordingState>, "{}",
                   R"({"recordingId":"","retryAfterS":null,"parts":[],"confirmed":false})"},
        DecodeCase{"recording part without uploaded", decoded<RecordingState>, R"({"parts":[{"index":1}]})", kX},
        DecodeCase{"recording index too big", decoded<RecordingState>,
                   R"({"parts":[{"index":4294967296,"uploaded":true}]})", kX},
        DecodeCase{"recording confirmed null", decoded<RecordingState>, R"({"confirmed":null})", kX},
        DecodeCase{"ticket done after url", decoded<Ticket>, R"({"matchUrl":"https://m","state":"done"})",
                   R"({"state":"done","matchUrl":"https://m"})"},
        DecodeCase{"ticket upload", decoded<Ticket>, R"({"state":"upload","uploadUrl":"u","reason":5})",
                   R"({"state":"upload","uploadUrl":"u"})"},
        DecodeCase{"ticket refused", decoded<Ticket>, R"({"state":"refused","reason":"fingerprint_mismatch"})",
                   R"({"state":"refused","reason":"fingerprint_mismatch"})"},
        DecodeCase{"ticket upload without url", decoded<Ticket>, R"({"state":"upload"})", kX},
        DecodeCase{"ticket url not text", decoded<Ticket>, R"({"state":"upload","uploadUrl":null})", kX},
        DecodeCase{"ticket other state", decoded<Ticket>, R"({"state":"later","uploadUrl":"u"})", kX},
        DecodeCase{"ticket empty body", decoded<Ticket>, "", kX},
        DecodeCase{"ticket null", decoded<Ticket>, "null", kX},
        DecodeCase{"value empty body", decoded<json::Json>, "", "null"}),
    tvl::test::NameOfCase{});

// Members without a value are left out here, not written as null the way the platform of Me is.
// Each call leaves out a different one of the two optional members.
TEST(RefreshStateTest, WrittenWithPresentMembersInOrder) {
  EXPECT_EQ(refresh_state_json({"cooldown", 90, std::nullopt}), R"({"state":"cooldown","retryAfterS":90})");
  EXPECT_EQ(refresh_state_json({"idle", std::nullopt, "2026-01-01"}), R"({"state":"idle","finishedAt":"2026-01-01"})");
}

TEST(ClaimsTest, ClipUploadLeavesOutWhatItDoesNotHave) {
  // Filled by position, so a new or moved field in ClipUpload changes what these values mean. The
  // empty lists and the nullopt members are the ones that must not appear.
  ClipUpload c{"BR1", 42, 10.5, 20, "request", 1000, std::string(64, 'a'), std::nullopt, {}, {}, {}, std::nullopt};
  // Comparing the whole text also fixes the member order and shows that no timing member is sent
  // without a shown window. The end given as 20 is written 20.0 because it is a fractional member.
  EXPECT_EQ(json::write_compact(clip_upload_json(c)),
            R"({"platformId":"BR1","gameId":42,"startS":10.5,"endS":20.0,"kind":"request","sizeBytes":1000,"sha256":")" +
                std::string(64, 'a') + R"("})");
}

TEST(ClaimsTest, ClipUploadCapsListsAndSendsTheShownWindow) {
  ClipUpload c{"BR1", 42, 10, 20, "kill", 1, "h", "req1", {"kill", "trade"}, {}, {}, std::nullopt};
  // Five more than the 20 that are sent. Each moment's time is its index, so finding 19.0 at
  // position 19 shows that the first ones are kept, in order, and the later ones cut.
  for (int i = 0; i < 25; ++i) c.moments.push_back({static_cast<double>(i), "ChampionKill", "kill", {"Ahri"}});
  // The same idea for the ids: 250 go in, 200 come out, and the last one sent is m199.
  for (int i = 0; i < 250; ++i) c.moment_ids.push_back("m" + std::to_string(i));
  // The values differ from the clip's own start of 10 and end of 20, so the checks can tell the
  // two windows apart: 9 must arrive as wantStartS and 11.5 as mediaS.
  c.shown = ShownWindow{9, 21, 11.5, {{0, 10, 11.5}}};
  // JSON has no infinity; the claim must carry null there and still be valid JSON.
  c.end_s = std::numeric_limits<double>::infinity();
  auto j = clip_upload_json(c);
  EXPECT_EQ(j["moments"].size(), 20u);
  EXPECT_EQ(j["moments"][19]["t"], 19.0);
  EXPECT_EQ(j["momentIds"].size(), 200u);
  EXPECT_EQ(j["momentIds"][199], "m199");
  EXPECT_EQ(j["requestId"], "req1");
  EXPECT_TRUE(j["endS"].is_null());
  // Present because a shown window is set; the claim in the test above has none and no such
  // member.
  EXPECT_EQ(j["timing"], 2);
  // The single entry {0, 10, 11.5} is written as file position, game time and duration, in that
  // order.
  EXPECT_EQ(json::write_compact(j["timeMap"]), R"([{"fileS":0.0,"gameS":10.0,"durS":11.5}])");
  EXPECT_EQ(j["wantStartS"], 9.0);
  EXPECT_EQ(j["mediaS"], 11.5);

  // The window itself stays set, so this covers an empty map alone: the member is left out, not
  // sent as an empty list.
  c.shown->time_map.clear();
  EXPECT_FALSE(clip_upload_json(c).contains("timeMap"));
}

TEST(ClaimsTest, ReplayUploadAlwaysHasItsFiveMembersInKeyOrder) {
  // The fields are given as platform, game, queue, size and hash, but the body lists them
  // alphabetically, so the expected text does not follow the struct. The size of 0 is written like
  // any other number and not taken as absent.
  auto body = json::write_compact(json_body(ReplayUpload{"BR1", 7, 420, 0, "ab"}));
  EXPECT_EQ(body, R"({"gameId":7,"platformId":"BR1","queueId":420,"sha256":"ab","sizeBytes":0})");
}

// An accepted address is HTTPS, with the scheme in either case, and takes one of two forms: a path
// inside one of the three desktop folders with an X-Amz-Signature parameter, or the signed upload
// path, which needs no query. The parameter's name is compared after percent-decoding and with its
// case, and its value may be empty or missing. A path that climbs out of its folder with ".." is
// refused, as is the bare folder name.
TEST(StorageUrlTest, Shapes) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // Most refused rows change one thing in an accepted address, such as the scheme, the folder or
  // the parameter's name, so a failing row points to the rule that broke.
  const Case cases[] = {
      {"https://s.example/desktop-clips/a.mp4?X-Amz-Signature=abc", true},
      {"https://s.example/desktop-replays/r?x=1&X-Amz-Signature", true},
      {"https://s.example/desktop-recordings/p?X-Amz-Signature=", true},
      {"HTTPS://s.example/desktop-clips/a?X-Amz-Signature=1", true},
      {"https://s.example/desktop-clips/a?X%2DAmz%2DSignature=1", true},
      {"https://s.example/desktop-clips/a?&&X-Amz-Signature=1", true},
      {"https://s.example/storage/v1/object/upload/sign/bucket/f", true},
      {"https://s.example/storage/v1/object/upload/f", false},
      {"http://s.example/desktop-clips/a.mp4?X-Amz-Signature=abc", false},
      {"https://s.example/desktop-clips/a.mp4", false},
      {"https://s.example/desktop-clips/a.mp4?x-amz-signature=abc", false},
      {"https://s.example/desktop-clips/a.mp4?X-Amz-Signature+=abc", false},
      {"https://s.example/other/a.mp4?X-Amz-Signature=abc", false},
      {"https://s.example/desktop-clips/../other?X-Amz-Signature=abc", false},
      {"https://s.example/desktop-clips", false},
      {"", false},
      {"not a url", false},
  };
  // The rows have no names, so the address is printed with a failure.
  for (const auto& c : cases) EXPECT_EQ(check_upload_url(c.url), c.allowed) << c.url;
}

// The header is the base64 text of the hash's bytes, not of its hex digits: 64 digits are 32
// bytes, which give 44 characters. The first three bytes, 9f 86 d0, become "n4bQ".
TEST(StorageUrlTest, ChecksumHeader) {
  const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = lower;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(checksum_header(lower), "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=");
  // Hex digits of either case must give the same header.
  EXPECT_EQ(checksum_header(upper), checksum_header(lower));
  // One digit short, then one too many: only exactly 64 digits give a header.
  EXPECT_EQ(checksum_header(lower.substr(1)), std::nullopt);
  EXPECT_EQ(checksum_header(lower + "0"), std::nullopt);
  // The length is right again here, so it is the non-hex "g" alone that must be refused.
  EXPECT_EQ(checksum_header("g" + lower.substr(1)), std::nullopt);
}

}  // namespace
}  // namespace tvl::api
