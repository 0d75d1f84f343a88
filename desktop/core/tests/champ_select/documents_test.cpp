// The item-set and rune-page documents of an import, and which rune page it may use: only pages
// and sets this program recorded count as its own, whatever their names.
#include <gtest/gtest.h>

#include "champ_select/documents.hpp"
#include "support/case_name.hpp"

namespace tvl::champ_select {
namespace {

using json::Json;
using test::PrintTo;

// value() throws when the text does not parse, so a broken fixture stops the test here.
Json doc_of(std::string_view text) { return json::parse(text).value(); }

// Holds the awkward inputs on purpose: counts of 0 and -3, a block without items, and a block that
// carries the extra number 3031.
Build sample_build() {
  Build b;
  b.title = "Tovrel Ahri";
  b.blocks = {{"core", std::nullopt, "Core", {{3006, 0}, {3020, 1}, {1001, -3}, {2003, 2}}},
              {"", std::nullopt, "Empty", {}},
              {"parts", 3031, "Parts", {{1038, 1}}}};
  return b;
}

// The old own set goes whether or not a record names it: one left by a run whose record was lost
// is replaced, never doubled.
TEST(ItemSets, TheBodyKeepsEverythingButTheOldOwnSet) {
  const Json doc = doc_of(R"({"accountId":7,"timestamp":99,"itemSets":[
      {"uid":"a","title":"A"},{"uid":"tovrel-103","title":"old"},{"title":"Tovrel mine","associatedChampions":[103]},
      {"uid":"tovrel-86","title":"other champion"}]})");
  // Four sets go in, the one with uid tovrel-103 is dropped and the new one is appended, so four
  // come out. The uid decides: "Tovrel mine" has no uid and stays, although it is for champion
  // 103.
  const Json body = item_sets_with_build(doc, 103, sample_build());
  EXPECT_EQ(body["accountId"], 7);
  EXPECT_EQ(body["timestamp"], 99);
  const auto& sets = body["itemSets"];
  ASSERT_EQ(sets.size(), 4u) << "the member's set named like the program stays";
  EXPECT_EQ(sets[0]["uid"], "a");
  EXPECT_EQ(sets[1]["title"], "Tovrel mine");
  EXPECT_EQ(sets[2]["uid"], "tovrel-86");
  // Counts below 1 are written as 1 (0 and -3 here) while 2 is kept, item ids become text, the
  // empty block is left out and 3031 appears nowhere.
  EXPECT_EQ(json::write_compact(sets[3]),
            R"({"associatedChampions":[103],"associatedMaps":[11,12],"blocks":[)"
            R"({"hideIfSummonerSpell":"","items":[{"count":1,"id":"3006"},{"count":1,"id":"3020"},{"count":1,"id":"1001"},{"count":2,"id":"2003"}],"showIfSummonerSpell":"","type":"Core"},)"
            R"({"hideIfSummonerSpell":"","items":[{"count":1,"id":"1038"}],"showIfSummonerSpell":"","type":"Parts"}],)"
            R"("map":"any","mode":"any","preferredItemSlots":[],"sortrank":0,"startedFrom":"blank","title":"Tovrel Ahri","type":"custom","uid":"tovrel-103"})");

  // A null document is treated as an empty one: the body holds the new set and no other key.
  const Json from_null = item_sets_with_build(Json(nullptr), 5, sample_build());
  EXPECT_EQ(from_null.size(), 1u);
  EXPECT_EQ(from_null["itemSets"].size(), 1u);
}

TEST(ItemSets, WithoutDropsOnlyRecordedSetsOfTheProgram) {
  const Json doc = doc_of(R"({"x":1,"itemSets":[{"uid":"tovrel-103"},{"uid":"tovrel-86"},{"uid":"mine"},5]})");
  // A set goes only when it is recorded and its uid is the program's. "mine" is recorded but lacks
  // the prefix, tovrel-86 has the prefix but no record, and the bare 5 is no set at all, so the
  // three stay.
  auto out = item_sets_without(doc, std::vector<std::string>{"tovrel-103", "mine"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, doc_of(R"({"x":1,"itemSets":[{"uid":"tovrel-86"},{"uid":"mine"},5]})"));
  EXPECT_FALSE(item_sets_without(doc, std::vector<std::string>{"tovrel-7"})) << "nothing to drop: no request";
  EXPECT_FALSE(item_sets_without(doc_of(R"({"itemSets":null})"), std::vector<std::string>{"tovrel-103"}));
}

struct PageCase {
  const char* name;
  const char* pages;
  // Whether the client has room for one more page.
  bool can_add;
  // Ids of the pages the program recorded as its own.
  std::vector<std::int64_t> own;
  PageChoice expected;
};

class RunePageChoice : public testing::TestWithParam<PageCase> {};

TEST_P(RunePageChoice, Chooses) {
  const auto& c = GetParam();
  EXPECT_EQ(choose_rune_page(doc_of(c.pages), c.can_add, c.own), c.expected);
}

using K = PageChoice::Kind;
// The cases fix the order of choice: an editable page of the program's own is updated first, then
// free room creates one, then the member is asked for the current editable page or else the first
// editable one, and with none the choice is Blocked. Being editable takes a JSON true: a missing
// key or the text "true" does not count, and a recorded page that is not editable is not updated.
INSTANTIATE_TEST_SUITE_P(
    Pages, RunePageChoice,
    testing::Values(
        PageCase{"own page updated even with room", R"([{"id":7,"isEditable":true},{"id":9,"isEditable":true}])", true,
                 {9}, {K::Update, 9, ""}},
        PageCase{"room creates", R"([{"id":7,"isEditable":true}])", true, {}, {K::Create, 0, ""}},
        PageCase{"full asks for the current page",
                 R"([{"id":7,"isEditable":true,"name":"A"},{"id":9,"isEditable":true,"current":true,"name":"B"}])", false,
                 {}, {K::Ask, 9, "B"}},
        PageCase{"full asks for the first without a current", R"([{"id":7,"isEditable":true,"name":"A"},{"id":9,"isEditable":true}])",
                 false, {}, {K::Ask, 7, "A"}},
        PageCase{"member page named like the program is asked for",
                 R"([{"id":7,"isEditable":true,"name":"Tovrel Ahri","current":true}])", false, {}, {K::Ask, 7, "Tovrel Ahri"}},
        PageCase{"recorded page that is not editable", R"([{"id":7,"isEditable":false}])", false, {7}, {K::Blocked, 0, ""}},
        PageCase{"only fixed pages", R"([{"id":7},{"id":8,"isEditable":"true"}])", false, {}, {K::Blocked, 0, ""}},
        PageCase{"no list", R"(null)", false, {}, {K::Blocked, 0, ""}}),
    test::NameOfCase{});

TEST(RunePages, EditableBodyAndResult) {
  // Id 7 is listed twice, first as not editable: one editable entry with the id is enough.
  const Json pages = doc_of(R"([{"id":7,"isEditable":false},{"id":7,"isEditable":true},{"id":9}])");
  EXPECT_TRUE(page_is_editable(pages, 7));
  EXPECT_FALSE(page_is_editable(pages, 9));
  EXPECT_FALSE(page_is_editable(pages, 12));
  EXPECT_EQ(rune_page_body(Runes{"P", 8100, 8300, {1, 2}}),
            doc_of(R"({"name":"P","primaryStyleId":8100,"subStyleId":8300,"selectedPerkIds":[1,2],"current":true})"));

  ImportResult r;
  r.items = true;
  r.missed = {"runas"};
  // The created page is for the program's record only; the JSON sent to the page does not mention
  // it.
  r.created_page = 4;
  EXPECT_EQ(json::write_compact(import_result_json(r)), R"({"items":true,"runes":false,"spells":false,"ask":null,"missed":["runas"]})");
  r.ask = PageChoice{K::Ask, 9, "B"};
  EXPECT_EQ(json::write_compact(import_result_json(r)["ask"]), R"({"kind":"ask","id":9,"name":"B"})");
  // A Create choice has no page yet, so id and name are left out instead of being sent as 0 and an
  // empty text.
  EXPECT_EQ(json::write_compact(page_choice_json({K::Create, 0, ""})), R"({"kind":"create"})");
}

}  // namespace
}  // namespace tvl::champ_select
