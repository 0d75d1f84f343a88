/*
 * Pins down how a UTC text becomes milliseconds since 1970 and which texts are refused with
 * nullopt. One parameterised test runs a table of texts through parse_timestamp_ms, and a separate
 * test checks which offset offset_at picks from a recording's anchors.
 */
#include "recordings/game_clock.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace tvl::recordings {
namespace {

struct Case {
  std::string name;
  std::string text;
  std::optional<std::int64_t> want;
};

class Timestamp : public ::testing::TestWithParam<Case> {};

TEST_P(Timestamp, Reads) { EXPECT_EQ(parse_timestamp_ms(GetParam().text), GetParam().want); }

// February 30 counts on past the 29 days of 2024 and lands on March 1, and second 60 gives the
// next midnight, so each shares its number with the row after it. A negative hour counts back:
// 1704153600000 less 3600000 is 1704150000000. Extra fraction digits are cut, not rounded.
INSTANTIATE_TEST_SUITE_P(
    GameClock, Timestamp,
    ::testing::Values(
        Case{"plain", "2024-01-01T00:00:00Z", 1704067200000}, Case{"half second", "2024-01-01T00:00:00.5Z", 1704067200500},
        Case{"fraction cut", "2024-01-01T00:00:00.123456Z", 1704067200123},
        Case{"fraction 05", "2024-01-01T00:00:00.05Z", 1704067200050},
        Case{"empty fraction", "2024-01-01T00:00:00.Z", 1704067200000},
        Case{"february 30 rolls over", "2024-02-30T00:00:00Z", 1709251200000},
        Case{"march 1", "2024-03-01T00:00:00Z", 1709251200000},
        Case{"leap second", "2024-01-01T23:59:60Z", 1704153600000},
        Case{"next day", "2024-01-02T00:00:00Z", 1704153600000},
        Case{"hour before midnight", "2024-01-02T-01:00:00Z", 1704150000000},
        Case{"before 1970", "1969-12-31T23:59:59Z", -1000}, Case{"leading zeros", "02024-001-01T00:00:00Z", 1704067200000},
        Case{"no Z", "2024-01-01T00:00:00", std::nullopt}, Case{"empty", "", std::nullopt},
        Case{"space for T", "2024-01-01 00:00:00Z", std::nullopt},
        Case{"offset", "2024-01-01T00:00:00+02:00", std::nullopt},
        Case{"no seconds", "2024-01-01T10:00Z", std::nullopt}, Case{"month 13", "2024-13-01T00:00:00Z", std::nullopt},
        Case{"hour 24", "2024-01-01T24:00:00Z", std::nullopt}, Case{"minute 60", "2024-01-01T00:60:00Z", std::nullopt},
        Case{"day 0", "2024-01-00T00:00:00Z", std::nullopt}, Case{"letters in fraction", "2024-01-01T00:00:00.abcZ", std::nullopt},
        Case{"non-ASCII in fraction", "2024-01-01T00:00:00.1\xc3\xa9Z", std::nullopt},
        Case{"sign alone", "2024-+-01T00:00:00Z", std::nullopt},
        Case{"beyond 64 bits", "99999999999999999999-01-01T00:00:00Z", std::nullopt},
        Case{"year beyond milliseconds", "9223372036854775807-01-01T00:00:00Z", std::nullopt}),
    test::NameOfCase{});

TEST(GameClock, OffsetAtAWallClockTime) {
  GameRecording r = new_recording(1);
  r.clock.offset_ms = 7;
  EXPECT_EQ(offset_at(r, 100), 7);
  // With anchors present, clock.offset_ms no longer counts. The last anchor at or before the time
  // wins, so 200 already gives 2, and a time before the first anchor, such as 50, takes the first
  // one's offset.
  r.clock_anchors = {{100, 1}, {200, 2}};
  EXPECT_EQ(offset_at(r, 50), 1);
  EXPECT_EQ(offset_at(r, 150), 1);
  EXPECT_EQ(offset_at(r, 200), 2);
}

}  // namespace
}  // namespace tvl::recordings
