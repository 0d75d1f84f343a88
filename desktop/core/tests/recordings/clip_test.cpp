/*
 * Pins the JSON form of a clip record, the building of clip ids and file paths, and the row made
 * from a clip for a game. Records are compared as compact text, so key order and number format
 * matter as well as values.
 */
#include "recordings/clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "json/json.hpp"
#include "support/case_name.hpp"

namespace tvl::recordings {
namespace {

std::string written(const Clip& c) { return json::write_compact(json::encode(c)); }

constexpr std::string_view kSixKeys = R"({"id":"7-15","path":"/c/7-15.mp4","startS":65,"endS":80.5,"kinds":[],"size":3})";

TEST(ClipRecord, SixKeyClipTakesDefaultsAndGainsOnlyTheAlwaysWrittenKeys) {
  auto c = json::decode_text<Clip>(kSixKeys);
  ASSERT_TRUE(c) << c.error().message;
  Clip expected;
  expected.id = "7-15";
  expected.path = "/c/7-15.mp4";
  expected.start_s = 65.0;
  expected.end_s = 80.5;
  expected.size = 3;
  EXPECT_EQ(*c, expected);
  // Five keys are added with their defaults, and the whole number 65 comes back as 65.0. `shown`
  // and `partial` stay out of the text while unset.
  EXPECT_EQ(written(*c),
            R"({"id":"7-15","path":"/c/7-15.mp4","startS":65.0,"endS":80.5,"kinds":[],"size":3,)"
            R"("uploaded":false,"requestId":null,"deleted":false,"serverId":null,"linkOwed":false})");
}

TEST(ClipRecord, PartialIsWrittenOnlyWhenTrueAndThenLast) {
  auto c = *json::decode_text<Clip>(R"({"id":"a","path":"p","startS":1,"endS":2,"kinds":["death"],"size":0,)"
                                    R"("partial":false,"shown":{"startS":1,"endS":2,"mediaS":1,"timeMap":[]}})");
  EXPECT_FALSE(c.partial);
  EXPECT_EQ(written(c).find("partial"), std::string::npos);
  c.partial = true;
  // Matching the end of the text pins the order too: `partial` follows even the optional `shown`.
  EXPECT_TRUE(written(c).ends_with(R"("timeMap":[]},"partial":true})"));
}

struct IdCase {
  std::string name;
  double start_s;
  std::string id;
};
using tvl::test::PrintTo;

class SpanClipId : public ::testing::TestWithParam<IdCase> {};

// The start is multiplied by ten and rounded half away from zero: 12.25 gives 122.5 and then 123.
// A negative start keeps its sign, hence the double dash in 123--123.
TEST_P(SpanClipId, IsGameIdAndStartInTenths) { EXPECT_EQ(span_clip_id(123, GetParam().start_s), GetParam().id); }

// Converting a double outside the integer's range is undefined in C++, so NaN must become 0 and
// huge values must stop at the 64-bit limits.
INSTANTIATE_TEST_SUITE_P(
    ClipRecord, SpanClipId,
    ::testing::Values(IdCase{"rounds to tenths", 65.43, "123-654"}, IdCase{"half goes up", 12.25, "123-123"},
                      IdCase{"negative half goes down", -12.25, "123--123"}, IdCase{"zero", 0.0, "123-0"},
                      IdCase{"not a number", std::nan(""), "123-0"},
                      IdCase{"saturates", 1e300, "123-9223372036854775807"},
                      IdCase{"saturates below", -1e300, "123--9223372036854775808"}),
    tvl::test::NameOfCase{});

TEST(ClipRecord, FileNamesFollowTheClipId) {
  EXPECT_EQ(request_clip_id("7f3a"), "req-7f3a");
  EXPECT_EQ(clip_video_path("/data/clips", "req-7f3a"), std::filesystem::path("/data/clips/req-7f3a.mp4"));
  EXPECT_EQ(clip_picture_path("/data/clips/123-654.mp4"), std::filesystem::path("/data/clips/123-654.jpg"));
}

// Separators, dots, non-ASCII bytes and the empty id are refused, as is a length of 129.
TEST(ClipRecord, IdsThatCouldLeaveTheClipsFolderNameNoFile) {
  for (const std::string& id :
       std::vector<std::string>{"req-../../x", "req-a/b", "req-a\\b", "req-a.b", "", "req-\xc3\xa9", std::string(129, 'a')})
    EXPECT_FALSE(clip_video_path("/data/clips", id)) << id;
  // The prefix and 124 letters make 128 characters, the longest id accepted here.
  EXPECT_TRUE(clip_video_path("/data/clips", "req-" + std::string(124, 'A')));
  EXPECT_TRUE(clip_video_path("/data/clips", "req-9b1c_d-E"));
}

TEST(ClipRecord, RowMarksRequestedClips) {
  Clip c;
  c.id = "req-1";
  c.path = "/c/req-1.mp4";
  c.start_s = 1.5;
  c.end_s = 9;
  c.kinds = {MomentKind::Objective};
  c.size = 12;
  c.request_id = "1";
  c.deleted = true;
  // The row carries the game's id and reduces `request_id` to a yes or no, so the id itself does
  // not appear.
  EXPECT_EQ(json::write_compact(json::encode(clip_row(c, 42))),
            R"({"id":"req-1","gameId":42,"startS":1.5,"endS":9.0,"kinds":["objective"],"size":12,)"
            R"("uploaded":false,"requested":true,"deleted":true,"path":"/c/req-1.mp4"})");
  c.request_id.reset();
  EXPECT_FALSE(clip_row(c, 42).requested);
}

}  // namespace
}  // namespace tvl::recordings
