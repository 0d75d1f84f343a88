/*
 * Checks the JSON form of a GameRecording in both directions, parse_recording from text to record
 * and recording_text back. Golden files fix the exact text of a full and a minimal record. Single
 * edits of one valid base text then show which changes reject the whole file and which leave the
 * record as it was. A final test covers paths that are not valid text, where place_file_names
 * restores the folder after reading.
 */
#include "recordings/index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <ostream>

#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;
const fs::path kGolden = fs::path(TVL_SOURCE_DIR) / "desktop/core/tests/recordings/golden";

// The number goes only into the file name, so segment(2, ...) ends in seg-2.mp4. The times are
// wall-clock milliseconds.
Segment segment(int n, std::int64_t start, std::int64_t end) {
  return {"/data/recordings/3012345678/seg-" + std::to_string(n) + ".mp4", start, end};
}

// Every member set, every optional member present somewhere and absent somewhere.
GameRecording full_recording() {
  // Has to agree with segments-full.json member by member, because the golden test compares
  // against both. A new member needs a value here and in that file, or its reading and writing go
  // unchecked.
  GameRecording r = new_recording(3012345678);
  r.platform_id = "BR1";
  r.segments = {segment(2, 1700000060000, 1700000120000), segment(3, 1700000120000, 1700000150500)};
  r.clock = {1699999990000, true};
  MomentTag gank{"m-1", "gank", 64.0, 79.5};
  r.spans = {{65.43, 80.0, {MomentKind::Kill, MomentKind::Assist}, {3, 4}, {gank}},
             {300.0, 312.25, {MomentKind::Death, MomentKind::Objective}, {}, {}}};

  recordings::Clip cut;
  cut.id = "3012345678-654";
  cut.path = "/data/clips/3012345678-654.mp4";
  cut.start_s = 65.43;
  cut.end_s = 80.0;
  cut.kinds = {MomentKind::Kill, MomentKind::Assist};
  cut.size = 4500000;
  cut.uploaded = true;
  cut.deleted = true;
  cut.server_id = "srv-9";
  cut.tags = {gank, {"m-2", "request", std::nullopt, std::nullopt}};
  cut.link_owed = true;
  cut.superseded_by = "3012345678-655";
  // The two runs join without a gap. The first covers 12.0 s of the file from game time 60.5, so
  // the second starts at file time 12.0 and game time 72.5. Its 11.5 s then end at 23.5 in the
  // file, the media length, and at 84.0 in the game, the shown end.
  cut.shown = recordings::Shown{60.5, 84.0, 23.5, {{0.0, 60.5, 12.0}, {12.0, 72.5, 11.5}}};
  cut.partial = true;

  // Leaves the server id, the successor and the shown range unset, which the first clip fills, and
  // has the request id that the first one lacks.
  recordings::Clip requested;
  requested.id = "req-7f3a";
  requested.path = "/data/clips/req-7f3a.mp4";
  requested.start_s = 300.0;
  requested.end_s = 330.0;
  requested.request_id = "7f3a";
  r.clips = {cut, requested};

  r.moments = {{66.125, "ChampionKill", "kill", {"Ahri", "Zed"}}};
  r.cutting = true;
  r.cut_tries = 2;
  r.awaiting_moments = true;
  r.ended_ms = 1700001800000;
  r.server_deletes = {"srv-1"};
  r.live_tries = 1;
  r.clock_anchors = {{1700000065000, 1699999990000}, {1700000300000, 1699999990250}};
  r.cut_from = {segment(1, 1700000000000, 1700000060000)};
  r.holes = {{1700000150500, 1700000152000}};
  r.footage_confirmed = true;
  r.uploaded_parts = {0, 2};
  return r;
}

// Reader and writer are each held against the golden text and not against one another, so a
// mistake made in both cannot cancel out. The written text is compared byte for byte, so key
// order, spacing and number format count as well.
TEST(RecordingIndex, FullRecordReadsAndWritesTheGoldenFile) {
  auto golden = test::TempDir::read(kGolden / "segments-full.json");
  auto parsed = parse_recording(golden);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, full_recording());
  auto text = recording_text(full_recording());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, golden);
}

// The game id is the largest signed 64-bit number. A reader that went through a double would round
// it to 9223372036854775808, so this also proves that ids are read as integers.
TEST(RecordingIndex, FiveKeyFileTakesEveryDefaultAndWritesTheAlwaysWrittenKeys) {
  auto r = parse_recording(
      R"({"platformId": "", "gameId": 9223372036854775807, "segments": [], )"
      R"("clock": {"offset_ms": 0, "synced": false}, "spans": []})");
  ASSERT_TRUE(r);
  GameRecording expected = new_recording(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(*r, expected);
  auto text = recording_text(*r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, test::TempDir::read(kGolden / "segments-minimal.json"));
}

// A small valid index with one of each nested record; the cases below change one piece of it.
constexpr std::string_view kBase =
    R"({"platformId":"BR1","gameId":7,)"
    R"("segments":[{"path":"/r/7/seg-1.mp4","startMs":1000,"endMs":2000}],)"
    R"("clock":{"offset_ms":5,"synced":true},)"
    R"("spans":[{"start":1.5,"end":2.5,"kinds":["kill"],"eventIds":[1]}],)"
    R"("clips":[{"id":"7-15","path":"/c/7-15.mp4","startS":1.5,"endS":3.0,"kinds":["kill"],"size":10}],)"
    R"("moments":[{"t":1.5,"event":"ChampionKill","kind":"kill","champions":["Ahri"]}],)"
    R"("clockAnchors":[{"wallMs":1000,"offsetMs":5}],"holes":[{"startMs":1200,"endMs":1300}],"cutTries":1})";

// Only the first match of the old text is replaced. Some pieces occur twice in the base, such as
// the kinds list in the span and in the clip, so a case must include enough of the neighbouring
// text to hit the right one.
struct Edit {
  std::string name;
  std::string from;
  std::string to;
};
using tvl::test::PrintTo;

// The check that the old text was found matters most for the SameAsBase cases: there a mistyped
// edit would leave the base unchanged and pass without testing anything.
std::string edited(const Edit& e) {
  std::string text(kBase);
  auto at = text.find(e.from);
  EXPECT_NE(at, std::string::npos) << "the case does not match the base text: " << e.from;
  if (at != std::string::npos) text.replace(at, e.from.size(), e.to);
  return text;
}

// Guards the table of rejected texts below: if the base itself did not read, those cases would
// pass for the wrong reason.
TEST(RecordingIndex, BaseTextReads) { EXPECT_TRUE(parse_recording(kBase)); }

class Unreadable : public ::testing::TestWithParam<Edit> {};

TEST_P(Unreadable, WholeFileIsRejected) { EXPECT_FALSE(parse_recording(edited(GetParam()))); }

// One bad value rejects the whole file, even deep in a nested record; the reader does not drop the
// piece and keep the rest. Integers are strict: 7.0 is no game id, and 4294967296 is one more than
// 32 unsigned bits hold. Null is refused for the members tried here, unlike the clip optionals in
// SameAsBase. The anchor time 253402300800000 is the first millisecond of the year 10000, so it
// sits just outside the accepted range.
INSTANTIATE_TEST_SUITE_P(
    RecordingIndex, Unreadable,
    ::testing::Values(
        Edit{"no platformId", R"("platformId":"BR1",)", ""}, Edit{"no gameId", R"("gameId":7,)", ""},
        Edit{"no segments", R"("segments":[{"path":"/r/7/seg-1.mp4","startMs":1000,"endMs":2000}],)", ""},
        Edit{"no clock", R"("clock":{"offset_ms":5,"synced":true},)", ""},
        Edit{"no spans", R"("spans":[{"start":1.5,"end":2.5,"kinds":["kill"],"eventIds":[1]}],)", ""},
        Edit{"clock key in camel case", R"("offset_ms":5)", R"("offsetMs":5)"},
        Edit{"gameId as float", R"("gameId":7,)", R"("gameId":7.0,)"},
        Edit{"platformId as number", R"("platformId":"BR1")", R"("platformId":5)"},
        Edit{"negative cutTries", R"("cutTries":1)", R"("cutTries":-1)"},
        Edit{"cutTries past 32 bits", R"("cutTries":1)", R"("cutTries":4294967296)"},
        Edit{"flag as number", R"("cutTries":1)", R"("cutTries":1,"cutting":1)"},
        Edit{"negative part index", R"("cutTries":1)", R"("cutTries":1,"uploadedParts":[-1])"},
        Edit{"null top level", R"("cutTries":1)", R"("cutTries":null)"},
        Edit{"null platformId", R"("platformId":"BR1")", R"("platformId":null)"},
        Edit{"null in segment", R"("startMs":1000)", R"("startMs":null)"},
        Edit{"null in clock", R"("synced":true)", R"("synced":null)"},
        Edit{"null in anchor", R"("offsetMs":5)", R"("offsetMs":null)"},
        Edit{"null in hole", R"("endMs":1300)", R"("endMs":null)"},
        Edit{"null in span", R"("eventIds":[1])", R"("eventIds":null)"},
        Edit{"null in moment", R"("champions":["Ahri"])", R"("champions":null)"},
        Edit{"span kind request", R"("kinds":["kill"],"eventIds")", R"("kinds":["request"],"eventIds")"},
        Edit{"tag without kind", R"("eventIds":[1])", R"("eventIds":[1],"tags":[{"id":"m"}])"},
        Edit{"clip without path", R"("path":"/c/7-15.mp4",)", ""},
        Edit{"clip size fraction", R"("size":10)", R"("size":1.5)"},
        Edit{"clip size negative", R"("size":10)", R"("size":-1)"},
        Edit{"clip kind request", R"("kinds":["kill"],"size")", R"("kinds":["request"],"size")"},
        Edit{"shown without mediaS", R"("size":10)", R"("size":10,"shown":{"startS":1,"endS":2,"timeMap":[]})"},
        Edit{"run without durS", R"("size":10)",
             R"("size":10,"shown":{"startS":1,"endS":2,"mediaS":1,"timeMap":[{"fileS":0,"gameS":1}]})"},
        Edit{"duplicate top-level key", R"("gameId":7,)", R"("gameId":7,"gameId":7,)"},
        Edit{"duplicate key in segment", R"("startMs":1000)", R"("startMs":1000,"startMs":1000)"},
        Edit{"trailing character", R"("cutTries":1})", R"("cutTries":1}x)"},
        Edit{"trailing value", R"("cutTries":1})", R"("cutTries":1}{})"},
        Edit{"invalid UTF-8", R"("platformId":"BR1")", "\"platformId\":\"BR\xff\""},
        // Times no clock gives (beyond the year 9999 either way): their sums and differences
        // would leave the 64-bit range in the clip plans.
        Edit{"segment start out of range", R"("startMs":1000)", R"("startMs":-9223372036854775807)"},
        Edit{"segment end out of range", R"("endMs":2000)", R"("endMs":9223372036854775807)"},
        Edit{"anchor out of range", R"("wallMs":1000)", R"("wallMs":253402300800000)"},
        Edit{"anchor offset out of range", R"("offsetMs":5)", R"("offsetMs":-253402300800000)"},
        Edit{"hole out of range", R"("endMs":1300)", R"("endMs":4611686018427387904)"},
        Edit{"clock offset out of range", R"("offset_ms":5)", R"("offset_ms":-4611686018427387904)"},
        Edit{"end time out of range", R"("cutTries":1)", R"("cutTries":1,"endedMs":9223372036854775807)"},
        Edit{"cut-from segment out of range", R"("cutTries":1)",
             R"("cutTries":1,"cutFrom":[{"path":"/r/7/seg-1.mp4","startMs":0,"endMs":9223372036854775807}])"}),
    tvl::test::NameOfCase{});

class SameAsBase : public ::testing::TestWithParam<Edit> {};

TEST_P(SameAsBase, ReadsAsTheBaseRecord) {
  auto r = parse_recording(edited(GetParam()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, *parse_recording(kBase));
}

// Unknown keys are dropped whatever their value, so a file with additional members still reads.
// For the clip optionals null means the same as a missing key. A time may be written as a whole
// number, 3 for 3.0, although an integer member refuses 7.0. White space may follow the closing
// brace, while a letter or a second value there is refused.
INSTANTIATE_TEST_SUITE_P(
    RecordingIndex, SameAsBase,
    ::testing::Values(
        Edit{"unknown keys at top level", R"("cutTries":1)",
             R"("cutTries":1,"extra":{"a":[1]},"clock2":null)"},
        Edit{"unknown key in segment", R"("endMs":2000)", R"("endMs":2000,"note":"x")"},
        Edit{"unknown key in clock", R"("synced":true)", R"("synced":true,"drift":1.5)"},
        Edit{"unknown key in anchor", R"("offsetMs":5)", R"("offsetMs":5,"src":"live")"},
        Edit{"unknown key in span", R"("eventIds":[1])", R"("eventIds":[1],"score":3)"},
        Edit{"unknown key in clip", R"("size":10)", R"("size":10,"codec":"h264")"},
        Edit{"clip optionals null", R"("size":10)",
             R"("size":10,"requestId":null,"serverId":null,"supersededBy":null,"shown":null,"partial":false)"},
        Edit{"integral clip time", R"("endS":3.0)", R"("endS":3)"},
        Edit{"empty span tags", R"("eventIds":[1])", R"("eventIds":[1],"tags":[])"},
        Edit{"trailing white space", R"("cutTries":1})", "\"cutTries\":1} \t\r\n"}),
    tvl::test::NameOfCase{});

TEST(RecordingIndex, TagTimesReadNullOrMissingAsNone) {
  auto r = parse_recording(edited({"", R"("eventIds":[1])",
                                   R"("eventIds":[1],"tags":[{"id":"a","kind":"fight","startS":null},)"
                                   R"({"id":"b","kind":"kill","endS":4}])"}));
  ASSERT_TRUE(r);
  // Tag a has a null start and no end, tag b no start and a whole number as its end. A tag's kind
  // is kept as text, so "fight" comes back as it was written.
  EXPECT_EQ(r->spans[0].tags, (std::vector<MomentTag>{{"a", "fight", std::nullopt, std::nullopt},
                                                      {"b", "kill", std::nullopt, 4.0}}));
}

// A path under a folder whose name is not text is written as its file name, which reading the
// game's index places in its folder again; a file name that is not text cannot be written.
TEST(RecordingIndex, APathThatIsNotTextIsWrittenAsItsFileNameOrNotAtAll) {
  // The byte 0xff occurs in no valid UTF-8 text, so this folder name cannot go into JSON.
  const fs::path game = "/data/recordings/\xff/7";
  // Each round puts the bad path into another list: 0 the segments, 1 the segments cut from, 2 the
  // clips.
  for (int where = 0; where < 3; ++where) {
    GameRecording r = full_recording();
    std::string* path = where == 0 ? &r.segments[0].path : where == 1 ? &r.cut_from[0].path : &r.clips[1].path;
    // Clips lie in a folder of their own, so the path expected after reading must be built from
    // clips_folder_of and not from the game's folder.
    const auto folder = where == 2 ? clips_folder_of(game) : game;
    *path = (folder / "seg-1.mp4").string();
    auto text = recording_text(r);
    ASSERT_TRUE(text) << where;
    auto read = parse_recording(*text);
    ASSERT_TRUE(read) << where;
    auto again = *read;
    // The comparison covers the whole record, so this call must complete the bare file name and
    // also leave alone the other paths, which were written in full.
    place_file_names(again, game);
    EXPECT_EQ(again, r) << where;
    *path = "/data/recordings/7/seg-\xff.mp4";
    // Now the bad byte is in the file name itself, so leaving out the folder does not help and the
    // whole record fails to be written.
    text = recording_text(r);
    ASSERT_FALSE(text) << where;
    EXPECT_EQ(store_error_display(text.error()), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace tvl::recordings
