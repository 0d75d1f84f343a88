/*
 * Checks the form encoding of texts in both directions and the lookup of one value in a query
 * string. The round trip cases compare against fixed text each way, so an encoder and a decoder
 * that share a mistake do not pass.
 */
#include "net/form.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace tvl::net {
namespace {

struct FormCase {
  std::string name;
  std::string plain;
  std::string encoded;
};

class Form : public ::testing::TestWithParam<FormCase> {};

TEST_P(Form, EncodesAndDecodesBack) {
  const auto& c = GetParam();
  EXPECT_EQ(form_encode(c.plain), c.encoded);
  EXPECT_EQ(form_decode(c.encoded), c.plain);
}

// A blank becomes + and a real + becomes %2B, so the two stay apart on the way back. The bytes
// case gives its length because a plain C string would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, Form,
    ::testing::Values(FormCase{"kept", "aZ09*-._", "aZ09*-._"}, FormCase{"blank", "identify email", "identify+email"},
                      FormCase{"reserved", "a+b&c=d/~", "a%2Bb%26c%3Dd%2F%7E"},
                      FormCase{"bytes", std::string("\0\xff%", 3), "%00%FF%25"}, FormCase{"empty", "", ""}),
    test::NameOfCase{});

// An escape that lacks two hex digits stays in the text as it is, and hex digits are read in
// either case: 4a and 4A are both J.
TEST(FormDecode, LenientWithBrokenEscapes) {
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(form_decode("%4a%4A"), "JJ");
  EXPECT_EQ(form_decode("100%"), "100%");
}

struct QueryCase {
  std::string name;
  std::string query, key;
  std::optional<std::string> value;
};

class QueryValue : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryValue, FirstMatchDecoded) {
  const auto& c = GetParam();
  EXPECT_EQ(query_value(c.query, c.key), c.value);
}

// A name without = has an empty value, while an absent name has none. Names are decoded before
// they are compared: %62 is b.
INSTANTIATE_TEST_SUITE_P(Queries, QueryValue,
                         ::testing::Values(QueryCase{"first_wins", "a=1&b=2&a=3", "a", "1"},
                                           QueryCase{"empty_pieces", "&&b=x%20y+z&", "b", "x y z"},
                                           QueryCase{"no_equals", "flag&b=2", "flag", ""},
                                           QueryCase{"encoded_name", "%62=ok", "b", "ok"},
                                           QueryCase{"raw_bytes", "b=%ff", "b", "\xff"},
                                           QueryCase{"missing", "a=1", "b", std::nullopt},
                                           QueryCase{"empty_query", "", "a", std::nullopt}),
                         test::NameOfCase{});

}  // namespace
}  // namespace tvl::net
