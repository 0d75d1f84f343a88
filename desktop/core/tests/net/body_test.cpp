/*
 * Checks how read_body joins the chunks of a stream into one string and where it stops. Each case
 * plays a scripted stream through the test loop and compares the text or the error. The stream
 * also counts how often it was asked for a chunk, which shows that reading ends as soon as the
 * limit is passed.
 */
#include "net/body.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/loop.hpp"
#include "support/scripted_stream.hpp"

namespace tvl::net {
namespace {

struct BodyCase {
  std::string name;
  std::vector<std::string> chunks;
  std::uint64_t limit;
  std::optional<std::string> body;  // none: the read fails as too large
  int reads;                        // the stream's chunks asked for, its end included
};

class ReadBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ReadBody, TakesTheWholeBodyUpToItsLimitAndNoByteMore) {
  const auto& c = GetParam();
  test::Loop loop;
  test::ScriptedStream answer(c.chunks);
  auto read = loop.run(read_body(answer, c.limit));
  EXPECT_EQ(answer.reads, c.reads);
  if (c.body) {
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, *c.body);
    return;
  }
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::TooLarge);
  EXPECT_EQ(read.error().text(), "answer too large: more than " + std::to_string(c.limit) + " bytes");
}

// A body that fits costs one read more than its chunks, because the end has to be asked for, and
// an empty chunk is not that end. In one_byte_over 3 + 4 = 7 bytes pass the limit of 6 at the
// second read, so the third chunk is not asked for.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadBody,
    ::testing::Values(BodyCase{"empty", {}, 0, "", 1}, BodyCase{"one_piece", {"abcdef"}, 100, "abcdef", 2},
                      BodyCase{"in_pieces", {"ab", "", "cde", "f"}, 100, "abcdef", 5},
                      BodyCase{"ends_at_the_limit", {"abc", "def"}, 6, "abcdef", 3},
                      BodyCase{"one_byte_over", {"abc", "defg", "never read"}, 6, std::nullopt, 2},
                      BodyCase{"first_piece_over", {"abcdefg"}, 6, std::nullopt, 1},
                      BodyCase{"nothing_taken", {"a"}, 0, std::nullopt, 1}),
    test::NameOfCase{});

// The 3 bytes are well under the limit, so the error can only be the stream's own. The text read
// before it is not handed out.
TEST(ReadBody, AFailingStreamIsAnsweredAsItCame) {
  test::Loop loop;
  test::ScriptedStream answer({"abc"}, true);
  auto read = loop.run(read_body(answer, 100));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::Transport);
  EXPECT_EQ(read.error().text(), "connection failed: reset");
}

}  // namespace
}  // namespace tvl::net
