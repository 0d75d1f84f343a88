// The site's build read strictly (object and array forms, every rejection rejects the whole
// record) and written back for the pages; the comp reading.
#include <gtest/gtest.h>

#include "champ_select/build.hpp"
#include "support/case_name.hpp"

namespace tvl::champ_select {
namespace {

using test::PrintTo;

// An open fragment without braces that ends in a comma. It leaves out title, so a case can give it
// a wrong type, and dd, whose default is tested below.
constexpr const char* kHead = R"("champion":"Ahri","name":"Ahri mid","role":"MIDDLE","patch":"14.23","rank":"",)";

// A build object: the head members, then `rest`.
std::string build_text(const std::string& rest) { return std::string("{") + kHead + R"("title":"Tovrel Ahri",)" + rest + "}"; }

// Parse errors and read errors come back through the same channel, so a rejected case does not
// tell which of the two steps refused it.
std::expected<Build, json::Error> read_text(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return read_build(*parsed);
}

struct BuildCase {
  const char* name;
  std::string text;
  bool accepted;
};

class StrictBuild : public testing::TestWithParam<BuildCase> {};

TEST_P(StrictBuild, AcceptsOrRejectsWhole) { EXPECT_EQ(read_text(GetParam().text).has_value(), GetParam().accepted); }

// Carries no comma at either end; a case that joins it to other members adds its own.
const std::string kBlocks = R"("blocks":[{"title":"Start","items":[{"id":1056,"count":1}]}])";

// The array form follows the written member order: champion, name, role, patch, dd, rank, title,
// runes, spells, blocks, skills. Only the last may be missing, so ten and eleven entries pass
// while nine and twelve fail. An empty rank is accepted but a missing one is not, and null is fine
// for runes and spells whereas an empty runes object is not. The rejected id is 2^63, one past the
// largest signed 64-bit value. The block array of three stops before its items.
INSTANTIATE_TEST_SUITE_P(
    Answers, StrictBuild,
    testing::Values(
        BuildCase{"minimal", build_text(kBlocks), true},
        BuildCase{"unknown members skipped at every depth",
                  build_text(R"("x":[1,{"y":2}],"blocks":[{"title":"S","z":null,"items":[{"id":1,"count":1,"w":"?"}]}])"), true},
        BuildCase{"duplicate member", build_text(kBlocks + R"(,"name":"again")"), false},
        BuildCase{"missing rank", R"({"champion":"A","name":"n","role":"r","patch":"p","title":"t","blocks":[]})", false},
        BuildCase{"count as float", build_text(R"("blocks":[{"title":"S","items":[{"id":1,"count":1.0}]}])"), false},
        BuildCase{"count as text", build_text(R"("blocks":[{"title":"S","items":[{"id":1,"count":"2"}]}])"), false},
        BuildCase{"id past 64 bits", build_text(R"("blocks":[{"title":"S","items":[{"id":9223372036854775808,"count":1}]}])"), false},
        BuildCase{"empty runes object", build_text(R"("runes":{},)" + kBlocks), false},
        BuildCase{"runes null", build_text(R"("runes":null,)" + kBlocks), true},
        BuildCase{"runes as array", build_text(R"("runes":["P",8100,8300,[1,2]],)" + kBlocks), true},
        BuildCase{"one spell", build_text(R"("spells":[4],)" + kBlocks), false},
        BuildCase{"three spells", build_text(R"("spells":[4,14,7],)" + kBlocks), false},
        BuildCase{"spells null", build_text(R"("spells":null,)" + kBlocks), true},
        BuildCase{"title a number", std::string("{") + kHead + R"("title":5,)" + kBlocks + "}", false},
        BuildCase{"array of ten", R"(["A","n","MIDDLE","14.23","","","t",null,[4,14],[]])", true},
        BuildCase{"array of eleven", R"(["A","n","MIDDLE","14.23","","","t",null,null,[],{"q":1}])", true},
        BuildCase{"array of nine", R"(["A","n","MIDDLE","14.23","","","t",null,null])", false},
        BuildCase{"array of twelve", R"(["A","n","MIDDLE","14.23","","","t",null,null,[],null,1])", false},
        BuildCase{"block array of three", build_text(R"("blocks":[["core",null,"T"]])"), false}),
    test::NameOfCase{});

// The two forms may be mixed: the second block is an object whose item is the pair [1038,2], read
// as id 1038 and count 2.
TEST(StrictBuild, DefaultsAndTheWrittenForm) {
  auto b = read_text(build_text(R"("runes":{"name":"P","primaryStyleId":8100,"subStyleId":8300,"selectedPerkIds":[1,-2]},)"
                                R"("spells":[4,14],"skills":{"order":"QWE"},)"
                                R"("blocks":[{"title":"Start","of":null,"items":[]},{"kind":"parts","of":3031,"title":"P","items":[[1038,2]]}])"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->dd, "");
  EXPECT_EQ(b->blocks[0].kind, "");
  // A null here reads the same as a missing member.
  EXPECT_FALSE(b->blocks[0].of);
  EXPECT_EQ(b->blocks[1].items[0], (BlockItem{1038, 2}));
  // Writing uses one form whatever was read, so the pair comes back as an object with id and
  // count. Missing texts are written as "", but an unset "of" is left out. The comparison is on
  // text, so member order matters too.
  EXPECT_EQ(json::write_compact(build_json(*b)),
            R"({"champion":"Ahri","name":"Ahri mid","role":"MIDDLE","patch":"14.23","dd":"","rank":"","title":"Tovrel Ahri",)"
            R"("runes":{"name":"P","primaryStyleId":8100,"subStyleId":8300,"selectedPerkIds":[1,-2]},"spells":[4,14],)"
            R"("blocks":[{"kind":"","title":"Start","items":[]},{"kind":"parts","of":3031,"title":"P","items":[{"id":1038,"count":2}]}],)"
            R"("skills":{"order":"QWE"}})");
  auto plain = read_text(build_text(kBlocks));
  ASSERT_TRUE(plain);
  EXPECT_EQ(build_json(*plain)["skills"], nullptr);
  EXPECT_EQ(build_json(*plain)["runes"], nullptr);
}

// One unreadable entry empties the whole list, even when a good one stands before it. The reads
// must be an array inside an object; a lone read or a bare array gives nothing.
TEST(CompReading, AllReadsOrNone) {
  // value() throws on text that does not parse, so a typo in a case fails the test instead of
  // passing as an empty list.
  auto reads = [](const char* text) { return reads_of(json::parse(text).value()); };
  EXPECT_EQ(reads(R"({"reads":[{"side":"mine","text":"a"},["theirs","b"]]})"),
            (std::vector<Read>{{"mine", "a"}, {"theirs", "b"}}));
  EXPECT_TRUE(reads(R"({"reads":[{"side":"mine","text":"a"},{"side":"x"}]})").empty());
  EXPECT_TRUE(reads(R"({"reads":{"side":"mine","text":"a"}})").empty());
  EXPECT_TRUE(reads(R"([{"side":"mine","text":"a"}])").empty());
}

}  // namespace
}  // namespace tvl::champ_select
