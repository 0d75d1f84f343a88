/*
 * Checks the helpers that work on whole Unicode characters in UTF-8 text: trimming white space,
 * lowering letters and replacing bytes that are not valid UTF-8.
 */
#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace tvl::text {
namespace {

struct TrimCase {
  std::string name;
  std::string in, out;
};

class TrimUnicode : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicode, DropsWhiteSpaceAtBothEndsOnly) { EXPECT_EQ(trim_unicode(GetParam().in), GetParam().out); }

// Trimming has to match whole encoded characters, such as the three bytes of the ideographic
// space. The stray \xC2 in the last row is the first byte of a no-break space, but alone it is no
// white space and stays.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimUnicode,
    ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"ascii", " \t a b \n", "a b"},
                      TrimCase{"no break space", "\xC2\xA0x\xC2\xA0", "x"},
                      TrimCase{"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
                      TrimCase{"line separator", "\xE2\x80\xA8x", "x"}, TrimCase{"next line", "x\xC2\x85", "x"},
                      TrimCase{"only white space", "\xE2\x80\x83 \xC2\xA0", ""},
                      TrimCase{"zero width space is no white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                      TrimCase{"inner kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
                      TrimCase{"ill formed end kept", " x\xC2", "x\xC2"}),
    test::NameOfCase{});

TEST(LowerUnicode, LowersEveryLetter) {
  EXPECT_EQ(lower_unicode("ÀÉÎ Abc"), "àéî abc");
  EXPECT_EQ(lower_unicode(""), "");
}

TEST(ReplaceInvalidUtf8, EachBadSequenceBecomesTheReplacementCharacter) {
  // The literals are split before b because b is a hex digit and would otherwise become part of
  // the escape. EF BF BD is U+FFFD.
  EXPECT_EQ(replace_invalid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(replace_invalid_utf8("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace tvl::text
