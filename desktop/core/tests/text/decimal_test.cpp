/*
 * Checks the strict decimal readers. Each table row puts one text through the digit check and the
 * three fixed-width readers, so their differences on signs and ranges stand side by side.
 * decimal_at_most, whose upper bound comes from the caller, has its own test.
 */
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "support/case_name.hpp"

namespace tvl::text {
namespace {

// An empty optional means that reader must refuse the text. The expected values are separate
// because one text can suit one reader and not another.
struct DecimalCase {
  std::string name;
  std::string text;
  bool digits;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> s64;
};

class Decimals : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimals, DigitsOnlyWithinRange) {
  const auto& c = GetParam();
  EXPECT_EQ(all_digits(c.text), c.digits);
  EXPECT_EQ(unsigned_decimal32(c.text), c.u32);
  EXPECT_EQ(unsigned_decimal64(c.text), c.u64);
  EXPECT_EQ(signed_decimal64(c.text), c.s64);
}

constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();

// One leading plus is accepted by the three readers though all_digits refuses it, and a minus only
// by the signed one. The range rows come in pairs around each limit: 4294967295 fits 32 bits, and
// 4294967296 is refused there but still read by both 64-bit readers.
INSTANTIATE_TEST_SUITE_P(
    Table, Decimals,
    ::testing::Values(
        DecimalCase{"zero", "0", true, 0u, 0u, 0},
        DecimalCase{"leading zeros", "007", true, 7u, 7u, 7},
        DecimalCase{"plus", "+5", false, 5u, 5u, 5},
        DecimalCase{"minus", "-5", false, std::nullopt, std::nullopt, -5},
        DecimalCase{"two signs", "+-5", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"sign alone", "+", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"empty", "", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"space", " 1", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"trailing letter", "12a", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"hex", "0x1", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"arabic indic digit", "\xD9\xA1", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"u32 top", "4294967295", true, 4294967295u, 4294967295u, 4294967295},
        DecimalCase{"past u32", "4294967296", true, std::nullopt, 4294967296u, 4294967296},
        DecimalCase{"s64 top", "9223372036854775807", true, std::nullopt, 9223372036854775807u, kMax64},
        DecimalCase{"s64 bottom", "-9223372036854775808", false, std::nullopt, std::nullopt, kMin64},
        DecimalCase{"past s64 bottom", "-9223372036854775809", false, std::nullopt, std::nullopt, std::nullopt},
        DecimalCase{"u64 top", "18446744073709551615", true, std::nullopt, 18446744073709551615u, std::nullopt},
        DecimalCase{"past u64", "18446744073709551616", true, std::nullopt, std::nullopt, std::nullopt}),
    test::NameOfCase{});

TEST(DecimalAtMost, DigitsOnlyUpToTheBound) {
  EXPECT_EQ(decimal_at_most("65535", 65535), 65535u);
  // Leading zeros do not count against the bound: the text has seven characters but its value is
  // 80.
  EXPECT_EQ(decimal_at_most("0000080", 65535), 80u);
  EXPECT_EQ(decimal_at_most("65536", 65535), std::nullopt);
  // The bound applies to a single digit too, as 9 is over 5.
  EXPECT_EQ(decimal_at_most("9", 5), std::nullopt);
  EXPECT_EQ(decimal_at_most("18446744073709551615", std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  // This is one past the largest 64-bit value. Unchecked arithmetic would wrap it to 0, which is
  // within the bound, so overflow has to be caught apart from the comparison.
  EXPECT_EQ(decimal_at_most("18446744073709551616", std::numeric_limits<std::uint64_t>::max()), std::nullopt);
  for (auto bad : {"", "+1", "-1", " 1", "1a", "\xD9\xA1"}) EXPECT_EQ(decimal_at_most(bad, 65535), std::nullopt) << bad;
}

}  // namespace
}  // namespace tvl::text
