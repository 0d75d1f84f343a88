/*
 * Pins how drills are listed from a data directory and how the JSON records around them are read
 * and written. A catalogue body goes through store_catalog into catalog.json, with its tag in
 * catalog.etag; build_drill_list then adds its combos after the built-in drills, and stored_etag
 * gives the tag only beside a catalogue that reads. Tests that touch files each have their own
 * TempDir. Records are compared as compact JSON text, which fixes key order and number format as
 * well as values.
 */
#include "drills/catalog.hpp"

#include <gtest/gtest.h>

#include "drills/report.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::drills {
namespace {

using test::TempDir;

// The three arguments are pasted in as raw JSON, so a text value must bring its own quotes; that
// also lets a case pass null or a wrong type.
std::string catalog_text(std::string steps, std::string scope = R"("full")", std::string tier = "null") {
  return R"({"scope":)" + scope + R"(,"combos":[{"id":"c1","champion":"Ahri","name":"Charm","tier":)" + tier +
         R"(,"steps":)" + steps + "}]}";
}

TEST(BuiltinDrills, FirstStartListsTheFourWithTheirTextsInOrder) {
  TempDir dir;
  auto list = build_drill_list(dir.path());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(json::write_compact(armed_json(list[0])),
            R"({"armId":null,"drillId":"last-hit-5","title":"Last hit até 5:00","rule":"Só last hit, sem trocar dano. )"
            R"(Para no 5:00.","params":{"minutes":5},"target":{"value":40.0,"unit":"cs","label":"40 CS aos 5:00"},)"
            R"("expiresAt":null})");
  EXPECT_EQ(list[1].drillId, "last-hit-10");
  EXPECT_EQ(list[1].target, (Target{83.0, "cs", "83 CS aos 10:00"}));
  EXPECT_EQ(list[2].rule, "Os 6 camps do seu lado, o mais rápido que der.");
  EXPECT_EQ(list[2].target.label, "full clear em 2:05");
  EXPECT_EQ(json::write_compact(armed_json(list[3])).find(R"("params":{})") != std::string::npos, true);
  EXPECT_EQ(list[3].title, "Level 3 primeiro");
  EXPECT_EQ(list[3].target, (Target{195.0, "s", "level 3 antes de 3:15"}));
}

TEST(ComboDrills, RuleParamsTargetAndTierOrder) {
  TempDir dir;
  std::string body = R"({"scope":"full","combos":[
    {"id":"a","champion":"Ahri","name":"Plain","steps":[["E",300],["Q",500,true],{"k":{"R":null},"maxGapMs":900}]},
    {"id":"b","champion":"Zed","name":"Adv","tier":"advanced","steps":[]},
    {"id":"c","champion":"Lux","name":"Fast","tier":"fast","steps":[{"k":"D","maxGapMs":1,"x":1},{"k":"F","maxGapMs":1},{"k":"AA","maxGapMs":1}]},
    {"id":"d","champion":"Jinx","name":"Fast2","tier":"fast","steps":[]}]})";
  ASSERT_TRUE(store_catalog(dir.path(), body, std::nullopt));
  auto list = build_drill_list(dir.path());
  ASSERT_EQ(list.size(), 8u);
  // Fast combos come first, then advanced, then those without a tier, and within a tier the stored
  // order holds. Ahri, first in the body, therefore ends up last, at index 7.
  EXPECT_EQ(list[4].title, "Lux: Fast");
  EXPECT_EQ(list[4].rule, "D → F → AA no boneco, 10 vezes.");
  EXPECT_EQ(list[5].title, "Jinx: Fast2");
  // With no steps to join, the rule begins with the space that otherwise follows the last slot.
  EXPECT_EQ(list[5].rule, " no boneco, 10 vezes.");
  EXPECT_EQ(list[6].title, "Zed: Adv");
  EXPECT_EQ(list[7].rule, "E → Q → R no boneco, 10 vezes.");
  EXPECT_EQ(json::write_compact(list[7].params),
            R"({"champion":"Ahri","comboId":"a","name":"Plain","reps":10,"steps":[{"k":"E","maxGapMs":300,)"
            R"("optional":false},{"k":"Q","maxGapMs":500,"optional":true},{"k":"R","maxGapMs":900,"optional":false}]})");
  EXPECT_EQ(list[7].target, (Target{8.0, "reps", "8 de 10 certos"}));
}

struct CatalogCase {
  const char* name;
  std::string body;
  bool stored;
  // When set, the body is a catalogue padded to this many bytes, made when the case runs: the
  // table is built at every start of the test binary, so it holds no large text itself.
  std::size_t padded_to = 0;
};
using test::PrintTo;

class StoreCatalog : public testing::TestWithParam<CatalogCase> {};

// The spaces go in before the last closing brace, where JSON allows white space, so the body still
// reads and only its length is on trial. size must not be below the unpadded length, or the
// unsigned subtraction wraps. The gap 4294967295 is the largest 32-bit value and is accepted; the
// table below has 4294967296 refused.
std::string padded(std::size_t size) {
  std::string body = catalog_text(R"([["Q",4294967295]])");
  body.insert(body.size() - 1, std::string(size - body.size(), ' '));
  return body;
}

// A catalogue and tag are stored first, so that a refusal can be seen to leave both files as they
// were. An accepted body is kept byte for byte, padding included.
TEST_P(StoreCatalog, KeepsOnlyAFullReadableCatalogueAndLeavesTheOldOneOtherwise) {
  TempDir dir;
  const std::string old = catalog_text(R"([["Q",1]])");
  ASSERT_TRUE(store_catalog(dir.path(), old, "\"old\""));
  const auto& c = GetParam();
  const std::string body = c.padded_to ? padded(c.padded_to) : c.body;
  EXPECT_EQ(store_catalog(dir.path(), body, "\"new\""), c.stored);
  EXPECT_EQ(TempDir::read(dir / "catalog.json"), c.stored ? body : old);
  EXPECT_EQ(TempDir::read(dir / "catalog.etag"), c.stored ? "\"new\"" : "\"old\"");
}

// Types are strict: 250.0 is refused as a gap though its value is whole, slots and scope are case
// sensitive, and optional may be left out but not be null. In the array form the combos stand
// before the scope, and the combo here has no tier.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StoreCatalog,
    testing::Values(CatalogCase{"exactly 4 MiB", "", true, kCatalogLimit},
                    CatalogCase{"one byte over", "", false, kCatalogLimit + 1},
                    CatalogCase{"gap written as a float", catalog_text(R"([{"k":"Q","maxGapMs":250.0}])"), false},
                    CatalogCase{"negative gap", catalog_text(R"([{"k":"Q","maxGapMs":-1}])"), false},
                    CatalogCase{"gap too large", catalog_text(R"([{"k":"Q","maxGapMs":4294967296}])"), false},
                    CatalogCase{"lower case slot", catalog_text(R"([{"k":"q","maxGapMs":1}])"), false},
                    CatalogCase{"optional null", catalog_text(R"([{"k":"Q","maxGapMs":1,"optional":null}])"), false},
                    CatalogCase{"scope absent", R"({"combos":[{"id":"c","champion":"A","name":"n","steps":[]}]})", false},
                    CatalogCase{"scope null", catalog_text("[]", "null"), false},
                    CatalogCase{"scope capital", catalog_text("[]", R"("Full")"), false},
                    CatalogCase{"no combos", R"({"scope":"full","combos":[]})", false},
                    CatalogCase{"repeated key", R"({"scope":"full","scope":"full","combos":[]})", false},
                    CatalogCase{"array form", R"([[["c","A","n",[["W",2,false]]]],"full"])", true}),
    test::NameOfCase{});

// The steps share one directory and each builds on the files left by the one before, so their
// order matters.
TEST(StoreCatalog, WithoutAnEtagDeletesTheOldOneAndTheEtagNeedsTheCatalogue) {
  TempDir dir;
  ASSERT_TRUE(store_catalog(dir.path(), catalog_text("[]"), "\"v1\"\n"));
  EXPECT_EQ(stored_etag(dir.path()), "\"v1\"");
  ASSERT_TRUE(store_catalog(dir.path(), catalog_text("[]"), std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(dir / "catalog.etag"));
  dir.write("catalog.etag", "  \n");
  EXPECT_EQ(stored_etag(dir.path()), std::nullopt);
  dir.write("catalog.etag", "\"v2\"");
  std::filesystem::remove(dir / "catalog.json");
  EXPECT_EQ(stored_etag(dir.path()), std::nullopt);
  // Written straight to the file because store_catalog refuses a catalogue without combos.
  dir.write("catalog.json", R"({"scope":"full","combos":[]})");
  EXPECT_TRUE(load_catalog(dir.path()).combos.empty());
  // A catalogue that does not read (cut short, or empty) takes its tag's worth with it.
  EXPECT_EQ(stored_etag(dir.path()), std::nullopt);
  dir.write("catalog.json", catalog_text("[]").substr(0, 20));
  EXPECT_EQ(stored_etag(dir.path()), std::nullopt);
  dir.write("catalog.json", catalog_text("[]"));
  // The failed reads did not delete catalog.etag, so its tag counts again as soon as the catalogue
  // reads.
  EXPECT_EQ(stored_etag(dir.path()), "\"v2\"");
}

struct ArmedCase {
  const char* name;
  std::string text;
  std::optional<std::string> written;  // none: refused
};

class ArmedRecord : public testing::TestWithParam<ArmedCase> {};

TEST_P(ArmedRecord, ReadsStrictlyAndWritesInDeclaredOrder) {
  const auto& c = GetParam();
  auto j = json::parse(c.text);
  ASSERT_TRUE(j);
  auto a = read_armed(*j);
  // Stops on a mismatch, so that below a value in a means there is one in c.written too.
  ASSERT_EQ(a.has_value(), c.written.has_value()) << (a ? "" : a.error().message);
  if (a) {
    EXPECT_EQ(json::write_compact(armed_json(*a)), *c.written);
  }
}

// A missing rule becomes empty text, but a null one is refused. The integer 40 is written as 40.0,
// while the text "40" is no number. The array form goes by position: armId must be there even as
// null, but expiresAt at the end may be left out.
INSTANTIATE_TEST_SUITE_P(
    Records, ArmedRecord,
    testing::Values(
        ArmedCase{"minimal", R"({"drillId":"x","title":"T","target":{"value":40,"unit":"cs","label":"L"},"more":1})",
                  R"({"armId":null,"drillId":"x","title":"T","rule":"","params":null,"target":{"value":40.0,"unit":"cs","label":"L"},"expiresAt":null})"},
        ArmedCase{"params sorted", R"({"armId":"a1","drillId":"x","title":"T","params":{"z":1,"a":[2]},"target":[1.5,"s","L"],"expiresAt":null})",
                  R"({"armId":"a1","drillId":"x","title":"T","rule":"","params":{"a":[2],"z":1},"target":{"value":1.5,"unit":"s","label":"L"},"expiresAt":null})"},
        ArmedCase{"array of six", R"([null,"x","T","r",{},[2,"u","L"]])",
                  R"({"armId":null,"drillId":"x","title":"T","rule":"r","params":{},"target":{"value":2.0,"unit":"u","label":"L"},"expiresAt":null})"},
        ArmedCase{"array of five", R"(["x","T","r",{},[2,"u","L"]])", std::nullopt},
        ArmedCase{"no title", R"({"drillId":"x","target":[1,"u","L"]})", std::nullopt},
        ArmedCase{"rule null", R"({"drillId":"x","title":"T","rule":null,"target":[1,"u","L"]})", std::nullopt},
        ArmedCase{"value as text", R"({"drillId":"x","title":"T","target":{"value":"40","unit":"u","label":"L"}})", std::nullopt},
        ArmedCase{"target of four", R"({"drillId":"x","title":"T","target":[1,"u","L","x"]})", std::nullopt}),
    test::NameOfCase{});

// The byte 0xff cannot occur in UTF-8, and such a name gets the default too. Spaces around a name
// are kept.
TEST(TzName, DefaultForUnsetOrEmptyElseUnchanged) {
  EXPECT_EQ(tz_name_from(std::nullopt), "America/Sao_Paulo");
  EXPECT_EQ(tz_name_from(""), "America/Sao_Paulo");
  EXPECT_EQ(tz_name_from(std::string("\xff")), "America/Sao_Paulo");
  EXPECT_EQ(tz_name_from(" Europe/Lisbon "), " Europe/Lisbon ");
}

TEST(StoredRecord, ObjectOrFiveValueArray) {
  auto a = stored_from_body(R"( {"sessionId":"s1","status":"counted","other":3} )");
  ASSERT_TRUE(a);
  EXPECT_EQ(json::write_compact(stored_json(*a)), R"({"reason":null,"score":null,"sessionId":"s1","status":"counted","url":null})");
  auto b = stored_from_body(R"(["s2","late",null,87.5,null])");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->score, 87.5);
  // Both forms need a status; two values are too few for the array, and a repeated key refuses the
  // body.
  EXPECT_FALSE(stored_from_body(R"({"sessionId":"s1"})"));
  EXPECT_FALSE(stored_from_body(R"(["s2","late"])"));
  EXPECT_FALSE(stored_from_body(R"({"sessionId":"s","status":"a","status":"b"})"));
}

}  // namespace
}  // namespace tvl::drills
