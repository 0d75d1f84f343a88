/*
 * Checks the hex, base64 and SHA-256 helpers. The table runs each row through the encoders and
 * back through unhex and unbase64, and the tests after it cover input that the decoders must
 * refuse and digests that are publicly known.
 */
#include "text/encode.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace tvl::text {
namespace {

// The hex and base64 columns are both expected output and decoder input. The base64url column is
// only encoded, and it carries no padding: one byte gives Zg== in the one form and Zg in the
// other.
struct EncodeCase {
  std::string name;
  std::string bytes;
  std::string hex, base64, base64url;
};

class Encoders : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoders, EncodeAndDecode) {
  const auto& c = GetParam();
  EXPECT_EQ(hex(c.bytes), c.hex);
  EXPECT_EQ(unhex(c.hex), c.bytes);
  EXPECT_EQ(base64(c.bytes), c.base64);
  EXPECT_EQ(base64url(c.bytes), c.base64url);
  EXPECT_EQ(unbase64(c.base64), c.bytes);
}

// The url_safe bytes split into the 6-bit values 62, 63, 62, 63, the two places where the
// alphabets differ. The explicit length of 3 in the last row keeps the string from ending at its
// leading NUL.
INSTANTIATE_TEST_SUITE_P(Bytes, Encoders,
                         ::testing::Values(EncodeCase{"empty", "", "", "", ""},
                                           EncodeCase{"one", "f", "66", "Zg==", "Zg"},
                                           EncodeCase{"two", "fo", "666f", "Zm8=", "Zm8"},
                                           EncodeCase{"three", "foo", "666f6f", "Zm9v", "Zm9v"},
                                           EncodeCase{"url_safe", "\xfb\xff\xbf", "fbffbf", "+/+/", "-_-_"},
                                           EncodeCase{"nul_and_high", std::string("\0\x7f\x80", 3), "007f80", "AH+A",
                                                      "AH-A"}),
                         test::NameOfCase{});

TEST(Unhex, EitherCaseAndRefusals) {
  EXPECT_EQ(unhex("ABcd"), "\xab\xcd");
  EXPECT_EQ(unhex("abc"), std::nullopt);  // odd length
  EXPECT_EQ(unhex("zz"), std::nullopt);
  EXPECT_EQ(unhex("0g"), std::nullopt);
}

TEST(HexOrDash, EitherCaseDigitsAndDashOnly) {
  EXPECT_TRUE(hex_or_dash("0123456789abcdefABCDEF-"));
  // Empty text passes, so a caller that needs at least one character has to check that itself.
  EXPECT_TRUE(hex_or_dash(""));
  using namespace std::string_literals;
  for (auto bad : {"g"s, "0x1"s, " 1"s, "1_2"s, "../"s, "a\0"s}) EXPECT_FALSE(hex_or_dash(bad)) << bad;
}

// The refused texts have too little or too much padding, a second group after the padding, white
// space, the url-safe letters, or an equals sign in the middle. None of them is decoded in part.
TEST(Unbase64, RefusesAnythingButStrictPaddedBase64) {
  for (std::string_view bad : {"Zg", "Zg=", "Zg===", "Z===", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm 9", "Zm9-", "Zm9_",
                               "Zm=v", "====", "Zm9v*AAA"})
    EXPECT_EQ(unbase64(bad), std::nullopt) << bad;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc").size(), 32u);
  // sha256 returns the 32 raw bytes, and sha256_hex is the lower-case hex of the same bytes.
  EXPECT_EQ(hex(sha256("abc")), sha256_hex("abc"));
}

}  // namespace
}  // namespace tvl::text
