/*
 * Pins down how JSON text is read, salvaged, mapped to structs and written. One table goes through
 * both parse and parse_ordered, which must agree on what is accepted; another feeds damaged text
 * to the lenient reader and compares what survives in compact form. Item and Listed exist to drive
 * the mapping, with json_fields() tying their members to names. Error messages are compared word
 * for word, so rewording one breaks a case here.
 */
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/case_name.hpp"

namespace tvl {
namespace {

struct ReaderCase {
  const char* name;
  std::string text;
  bool ok;
  // When set, the text is this many nested arrays, made when the case runs: the table is built at
  // every start of the test binary, so it holds no large text itself.
  std::size_t nested_levels = 0;
};

// `levels` arrays, each inside the one before.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
using tvl::test::PrintTo;

class StrictReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(StrictReader, AcceptsOnlyOneWellFormedValue) {
  const auto& c = GetParam();
  const std::string text = c.nested_levels ? nested(c.nested_levels) : c.text;
  // Only the first 80 characters are shown, as the deepest case is two million characters long.
  EXPECT_EQ(json::parse(text).has_value(), c.ok) << text.substr(0, 80);
  EXPECT_EQ(json::parse_ordered(text).has_value(), c.ok);
}

// Nesting is accepted at 256 levels and refused at 257. Duplicate keys are judged within one
// object, so siblings may share a key. The cases with a NUL byte give their length, 20 and 5,
// because a string built from the bare literal would end at the NUL and test something else.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictReader,
    testing::Values(ReaderCase{"object", R"({"a":1,"b":[1,2]})", true},
                    ReaderCase{"white space around", "  \n{\"a\":1}\t\n", true},
                    ReaderCase{"duplicate member", R"({"a":1,"a":2})", false},
                    ReaderCase{"duplicate in nested object", R"({"o":{"k":1,"k":1}})", false},
                    ReaderCase{"same key in sibling objects", R"([{"k":1},{"k":2}])", true},
                    ReaderCase{"trailing text", R"({"a":1} x)", false},
                    ReaderCase{"second value", R"({"a":1}{})", false},
                    ReaderCase{"empty", "", false},
                    ReaderCase{"comment", "{} // no", false},
                    ReaderCase{"invalid utf-8", "\"\xff\"", false},
                    ReaderCase{"truncated", R"({"a":)", false},
                    ReaderCase{"byte-order mark", "\xEF\xBB\xBF{}", false},
                    ReaderCase{"NUL after the value", std::string("{\"a\":true}\0 not json", 20), false},
                    ReaderCase{"NUL inside a string", std::string("\"a\0b\"", 5), false},
                    ReaderCase{"nested 256 levels", "", true, 256},
                    ReaderCase{"nested 257 levels", "", false, 257},
                    ReaderCase{"nested a million levels", "", false, 1'000'000}),
    tvl::test::NameOfCase{});

struct PartCase {
  const char* name;
  std::string text;
  const char* want;  // the value kept, compact; none: nothing kept
};

class ReadablePart : public testing::TestWithParam<PartCase> {};

TEST_P(ReadablePart, KeepsWhatIsWholeBeforeTheFirstFault) {
  const auto& c = GetParam();
  auto part = json::parse_readable_part(c.text);
  if (!c.want) {
    // The message is evaluated only when the check fails, so an empty part is not dereferenced.
    EXPECT_FALSE(part) << json::write_compact(*part);
    return;
  }
  ASSERT_TRUE(part);
  EXPECT_EQ(json::write_compact(*part), c.want);
}

// A value is kept only once its end is certain: 12 at the cut could be the start of 123 and is
// dropped, and [1,2,3 keeps [1,2]. Containers still open are closed, and a key without a value
// goes. Nothing after a fault is taken, so the duplicate "a" also costs the well-formed "c".
INSTANTIATE_TEST_SUITE_P(
    Table, ReadablePart,
    testing::Values(PartCase{"whole", R"({"a":1,"b":[true,"x"]})", R"({"a":1,"b":[true,"x"]})"},
                    PartCase{"cut in a string", R"({"a":true,"b":"unfini)", R"({"a":true})"},
                    PartCase{"cut after a key", R"({"a":[1,2],"b":)", R"({"a":[1,2]})"},
                    PartCase{"a number before the cut may be cut", R"({"a":"x","n":12)", R"({"a":"x"})"},
                    PartCase{"in an array too", R"({"p":[1,2,3)", R"({"p":[1,2]})"},
                    PartCase{"cut deep inside", R"({"c":[{"id":"a","up":true},{"id":"b","u)",
                             R"({"c":[{"id":"a","up":true},{"id":"b"}]})"},
                    PartCase{"a later member kept", R"({"a":1,"future":{"x":[]}})", R"({"a":1,"future":{"x":[]}})"},
                    PartCase{"stops at a duplicate", R"({"a":1,"b":2,"a":3,"c":4})", R"({"a":1,"b":2})"},
                    PartCase{"garbage inside", "{\"a\":false,\"b\":\xff\"c\":1}", R"({"a":false})"},
                    PartCase{"stops at a NUL byte", std::string("{\"a\":null,\0\"b\":1}", 17), R"({"a":null})"},
                    PartCase{"nothing begins", "x{}", nullptr},
                    PartCase{"empty", "", nullptr}),
    tvl::test::NameOfCase{});

enum class Kind { Kill, Death };
// The unnamed parameter only selects the overload for Kind; the pairs serve both reading and
// writing.
constexpr auto json_enum_names(Kind) {
  return std::array{std::pair{Kind::Kill, "kill"}, std::pair{Kind::Death, "death"}};
}

struct Item {
  std::string name;
  std::uint32_t count = 0;
  // May be absent or null on reading; when unset it is written as null and not left out.
  std::optional<double> share;
  std::vector<Kind> kinds;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Item::name), json::field("count", &Item::count),
                      json::field("share", &Item::share), json::field("kinds", &Item::kinds)};
  }
};

struct Listed {
  std::string a;
  std::int64_t b = 0;
  // Lets the reader take an array whose elements match json_fields() by position, so reordering
  // that list changes the array form.
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("a", &Listed::a), json::field("b", &Listed::b)};
  }
};

struct RecordCase {
  const char* name;
  const char* text;
  const char* error;  // empty when the record reads
};

class RecordReader : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordReader, MapsMembersByExactName) {
  auto r = json::decode_text<Item>(GetParam().text);
  if (*GetParam().error == 0) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, GetParam().error);
  }
}

// Numbers are judged by form as well as value: 5.0 is refused for an integer although it is whole,
// while 1 is fine for a double. 4294967296 is one above the 32-bit maximum and gets the range
// message, where -1 gets the type message. Paths count array elements from zero, so kinds[1] is
// the second.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordReader,
    testing::Values(
        RecordCase{"all members", R"({"name":"x","count":3,"share":0.5,"kinds":["kill"]})", ""},
        RecordCase{"unknown members skipped", R"({"name":"x","count":3,"kinds":[],"extra":{"a":[1]}})", ""},
        RecordCase{"optional absent or null", R"({"name":"x","count":3,"share":null,"kinds":[]})", ""},
        RecordCase{"integer refuses float token", R"({"name":"x","count":5.0,"kinds":[]})",
                   "at count: expected unsigned integer"},
        RecordCase{"unsigned refuses negative", R"({"name":"x","count":-1,"kinds":[]})",
                   "at count: expected unsigned integer"},
        RecordCase{"out of range", R"({"name":"x","count":4294967296,"kinds":[]})", "at count: integer out of range"},
        RecordCase{"float accepts integer", R"({"name":"x","count":1,"share":1,"kinds":[]})", ""},
        RecordCase{"missing required", R"({"count":1,"kinds":[]})", "missing member \"name\""},
        RecordCase{"null for required", R"({"name":null,"count":1,"kinds":[]})", "at name: expected string"},
        RecordCase{"unknown variant", R"({"name":"x","count":1,"kinds":["kill","nope"]})",
                   "at kinds[1]: unknown variant \"nope\""},
        RecordCase{"array form not declared", R"(["x",1,null,[]])", "expected object"}),
    tvl::test::NameOfCase{});

TEST(Record, WritesMembersInDeclaredOrder) {
  Item item{"clip", 2, std::nullopt, {Kind::Death, Kind::Kill}};
  EXPECT_EQ(json::write_compact(json::encode(item)), R"({"name":"clip","count":2,"share":null,"kinds":["death","kill"]})");
  // The text is read back through Json, which sorts members by name, so decoding cannot rely on
  // the declared order.
  auto back = json::decode<Item>(json::Json::parse(json::write_compact(json::encode(item))));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kinds, item.kinds);
}

TEST(Record, ReadsTheArrayFormWhenDeclared) {
  auto r = json::decode_text<Listed>(R"(["a", 7])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->a, "a");
  EXPECT_EQ(r->b, 7);
  // The length must match the field list exactly: for two fields, three elements and one are both
  // refused.
  EXPECT_FALSE(json::decode_text<Listed>(R"(["a", 7, 8])"));
  EXPECT_FALSE(json::decode_text<Listed>(R"(["a"])"));
}

// The ordered type keeps b before a as inserted, while the plain one sorts them. The accented
// letter is written as it is, not as an escape.
TEST(Writer, PrettyFormHasTwoSpacesAndNoFinalLineBreak) {
  json::OrderedJson o;
  o["b"] = 1;
  o["a"] = "é";
  EXPECT_EQ(json::write_pretty(o), "{\n  \"b\": 1,\n  \"a\": \"é\"\n}");
  json::Json sorted = json::Json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(json::write_compact(sorted), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace tvl
