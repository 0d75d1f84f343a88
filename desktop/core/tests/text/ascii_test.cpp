/*
 * Checks the ASCII case helpers, which leave every byte outside the letters untouched, and the
 * plain id check that allows only a small set of characters.
 */
#include "text/ascii.hpp"

#include <gtest/gtest.h>

namespace tvl::text {
namespace {

TEST(AsciiCase, OnlyTheLettersAToZChange) {
  EXPECT_EQ(ascii_lower("HTTPS://Ex-AMPLE.com/@[`Z"), "https://ex-ample.com/@[`z");
  EXPECT_EQ(ascii_lower("\xC3\x89"), "\xC3\x89");  // É stays as it is
  EXPECT_EQ(ascii_lower(""), "");
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(ascii_iequals("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(ascii_iequals("@", "`"));  // one apart from 'A' and 'a' but not letters
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(ascii_iequals("", ""));
}

TEST(PlainId, LettersDigitsDashAndUnderscoreWithinTheLength) {
  // The id has 9 characters, so the limit is inclusive: 9 passes and 8 does not.
  EXPECT_TRUE(is_plain_id("req-Ab_09", 9));
  EXPECT_FALSE(is_plain_id("req-Ab_09", 8));
  EXPECT_FALSE(is_plain_id("", 8));
  using namespace std::string_literals;
  // The s suffix keeps the whole of a\0b; a plain char pointer would end at the NUL and leave the
  // valid id a.
  for (auto bad : {"../x"s, "a/b"s, "a.b"s, "a b"s, "a\\b"s, "a\0b"s, "\xC3\x89"s})
    EXPECT_FALSE(is_plain_id(bad, 64)) << bad;
}

}  // namespace
}  // namespace tvl::text
