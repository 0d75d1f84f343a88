// The imports store: its strict file, the merge of one import, the saved copy of a member's page,
// and a save that a kill never leaves torn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "champ_select/documents.hpp"
#include "champ_select/imports.hpp"
#include "files/atomic.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::champ_select {
namespace {

using test::PrintTo;

// The stream is a temporary, so it is closed and its text flushed by the end of the statement,
// before a test loads the file.
void write_file(const std::filesystem::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

struct FileCase {
  const char* name;
  const char* text;
  Imports expected;
  // Whether the refused file must be found beside the old name as imports.json.bad.
  bool kept_aside;
};

class ImportsFile : public testing::TestWithParam<FileCase> {};

TEST_P(ImportsFile, Loads) {
  const auto& c = GetParam();
  test::TempDir dir;
  const auto file = dir.path() / "imports.json";
  write_file(file, c.text);
  EXPECT_EQ(load_imports(file), c.expected);
  EXPECT_EQ(std::filesystem::exists(dir.path() / "imports.json.bad"), c.kept_aside);
}

// Nine runes is the length a saved page needs to be accepted, see SavedPageFrom below.
const SavedPage kPage{9, {"Mine", 8100, 8300, {1, 2, 3, 4, 5, 6, 7, 8, 9}}};

// Missing lists load as empty and an unknown key is ignored, but a value of the wrong type is
// never converted: 12.0 and "12" are both refused as page ids. One bad value gives up the whole
// file, which then loads as empty Imports and is kept aside.
INSTANTIATE_TEST_SUITE_P(
    Files, ImportsFile,
    testing::Values(
        FileCase{"empty object", "{}", {}, false},
        FileCase{"played only", R"( {"played":true} )", {{}, {}, {}, true}, false},
        FileCase{"full", R"({"sets":["tovrel-1"],"pages":[5],"restore":[[9,"Mine",8100,8300,[1,2,3,4,5,6,7,8,9]]],"other":{}})",
                 {{"tovrel-1"}, {5}, {kPage}, false}, false},
        FileCase{"array form", R"([["s"],[5]])", {{"s"}, {5}, {}, false}, false},
        FileCase{"float page id", R"({"pages":[12.0]})", {}, true},
        FileCase{"text page id", R"({"pages":["12"]})", {}, true},
        FileCase{"saved page without sub style", R"({"restore":[{"id":9,"name":"M","primaryStyleId":1,"selectedPerkIds":[]}]})", {}, true},
        FileCase{"second value", R"({} {})", {}, true},
        FileCase{"duplicate key", R"({"played":true,"played":false})", {}, true}),
    test::NameOfCase{});

TEST(ImportsStore, MergeSaveAndDelete) {
  test::TempDir dir;
  const auto file = dir.path() / "imports.json";
  EXPECT_EQ(load_imports(file), Imports{}) << "no file";

  Imports record;
  ImportResult r;
  r.set_uid = "tovrel-103";
  r.created_page = 1000;
  r.replaced_page = kPage;
  merge_import(record, r);
  // Merging the same result twice must not double an entry in any list.
  merge_import(record, r);
  ImportResult own_page;
  // Page 1000 is already recorded as created by the program, so overwriting it leaves no copy to
  // restore.
  own_page.replaced_page = SavedPage{1000, {"x", 0, 0, {}}};
  merge_import(record, own_page);
  ImportResult second_copy;
  // The first copy of page 9 wins. By the second import the page holds the program's runes, and
  // saving those would lose the member's own.
  second_copy.replaced_page = SavedPage{9, {"changed", 0, 0, {}}};
  merge_import(record, second_copy);
  EXPECT_EQ(record, (Imports{{"tovrel-103"}, {1000}, {kPage}, false}));

  save_imports(record, file);
  EXPECT_EQ(files::read(file).value(),
            R"({"sets":["tovrel-103"],"pages":[1000],"restore":[{"id":9,"name":"Mine","primaryStyleId":8100,"subStyleId":8300,)"
            R"("selectedPerkIds":[1,2,3,4,5,6,7,8,9]}],"played":false})");
  EXPECT_EQ(load_imports(file), record);

  // The played flag alone is not worth a file: with nothing left to remove or restore, saving
  // deletes it.
  save_imports(Imports{{}, {}, {}, true}, file);
  EXPECT_FALSE(std::filesystem::exists(file)) << "empty lists delete the file, played or not";
  EXPECT_EQ(load_imports(file), Imports{});
}

TEST(SavedPageFrom, KeepsOnlyPagesWithNineRunes) {
  auto pages = json::parse(R"([{"id":9,"name":"Mine","primaryStyleId":8100,"subStyleId":8300,"selectedPerkIds":[1,2,3,4,5,6,7,8,9]},
      {"id":10,"selectedPerkIds":[1,2,3,4,5,6,7,8,"x"]},{"id":11,"selectedPerkIds":[1,2,3,4,5,6,7,8,9,10]},
      {"id":12,"name":5,"selectedPerkIds":[1,2,3,4,5,6,7,8,9]}])")
                   .value();
  // Page 10 has a text among its nine runes, page 11 has ten runes and 99 is not listed, so none
  // of them gives a copy. Page 12 does: its runes are whole, and the unusable name and missing
  // styles become an empty text and 0.
  EXPECT_EQ(saved_page_from(pages, 9), kPage);
  EXPECT_FALSE(saved_page_from(pages, 10));
  EXPECT_FALSE(saved_page_from(pages, 11));
  EXPECT_FALSE(saved_page_from(pages, 99));
  EXPECT_EQ(saved_page_from(pages, 12), (SavedPage{12, {"", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}));
  EXPECT_FALSE(saved_page_from(json::Json::object(), 9));
}

// A child saves two records in turn as fast as it can; it is killed at a random moment, and the
// file is always one of the two whole texts (or absent before the first save).
TEST(ImportsStore, AKillDuringASaveNeverLeavesATornFile) {
  test::TempDir dir;
  const auto file = dir.path() / "imports.json";
  const Imports a{{"tovrel-1"}, {}, {}, false};
  Imports b{{"tovrel-2"}, {1, 2, 3}, {}, true};
  // Fifty saved pages make b far longer than a, so a partly written or mixed file would match
  // neither text.
  b.restore.assign(50, kPage);
  const std::string text_a = imports_text(a), text_b = imports_text(b);
  // The wait before the kill follows from the round, between 200 and 1699 microseconds: round 0
  // waits 200, round 40 waits 1680 and round 41 is back at 217.
  for (int round = 0; round < 100; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must never leave this loop, or it would go on running the tests as a second
      // process; the kill is its only end.
      for (;;) {
        save_imports(a, file);
        save_imports(b, file);
      }
    }
    ::usleep(static_cast<useconds_t>(200 + (round * 37) % 1500));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended before the file is read and leaves no zombie
    // behind for each round.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = files::read(file);
    // No file yet means the child was killed before its first save was complete. The directory is
    // shared by the rounds, so later ones start with the file already there.
    if (!text) continue;
    EXPECT_TRUE(*text == text_a || *text == text_b) << "round " << round << ": " << text->size() << " bytes";
  }
}

}  // namespace
}  // namespace tvl::champ_select
