/*
 * Checks the UTF-8 validator, the trim that knows only ASCII white space, and the helpers that
 * count characters and find where they begin in a byte string.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace tvl::text {
namespace {

struct Utf8Case {
  std::string name;
  std::string bytes;
  bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, WellFormedOnly) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The rows sit on the edges of the encoding. F4 8F BF BF is U+10FFFF, the last code point, and F4
// 90 80 80 would be U+110000. C0 AF is a slash spread over two bytes, which must fail so that a
// character has one spelling only. ED A0 80 would be the surrogate U+D800.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validity,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "abc", true},
                      Utf8Case{"nul", std::string("a\0b", 3), true},
                      Utf8Case{"two bytes", "\xC3\xA9", true}, Utf8Case{"three bytes", "\xE2\x82\xAC", true},
                      Utf8Case{"four bytes", "\xF0\x9F\x8E\xAE", true},
                      Utf8Case{"last code point", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"past the last code point", "\xF4\x90\x80\x80", false},
                      Utf8Case{"overlong slash", "\xC0\xAF", false}, Utf8Case{"overlong three", "\xE0\x80\xAF", false},
                      Utf8Case{"overlong four", "\xF0\x80\x80\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false}, Utf8Case{"lone continuation", "\x80", false},
                      Utf8Case{"cut short", "\xE2\x82", false}, Utf8Case{"bad continuation", "\xC3\x28", false},
                      Utf8Case{"five byte lead", "\xF8\x88\x80\x80\x80", false}, Utf8Case{"ff", "\xFF", false}),
    test::NameOfCase{});

TEST(Trim, AsciiWhiteSpaceOnlyAtBothEnds) {
  EXPECT_EQ(trim(" \t\r\n\f\va b\t\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII white space
}

TEST(CharBoundary, NeverInsideACharacter) {
  // The string has 5 bytes: a at 0, the euro sign at 1 to 3 and b at 4. Offsets 2 and 3 fall
  // inside the sign and move back to 1, while 99 is past the end and becomes 5.
  const std::string s = "a\xE2\x82\xAC" "b";  // a, euro sign, b
  EXPECT_EQ(char_boundary_at_or_before(s, 0), 0u);
  EXPECT_EQ(char_boundary_at_or_before(s, 2), 1u);
  EXPECT_EQ(char_boundary_at_or_before(s, 3), 1u);
  EXPECT_EQ(char_boundary_at_or_before(s, 4), 4u);
  EXPECT_EQ(char_boundary_at_or_before(s, 99), s.size());
  EXPECT_EQ(char_count(s), 3u);
  EXPECT_EQ(char_count(""), 0u);
}

}  // namespace
}  // namespace tvl::text
