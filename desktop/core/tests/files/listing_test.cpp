#include "files/listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/change_feed.hpp"
#include "support/temp_dir.hpp"

namespace tvl::files {
namespace {

namespace fs = std::filesystem;

// A listing looks at every entry; a look at names takes up what was made, removed or written
// under them and nothing else.
TEST(Listing, LooksAgainOnlyAtTheNamesAsked) {
  test::TempDir dir;
  dir.write("a", "1");
  dir.write("b", "22");
  fs::create_directories(dir / "sub");
  const auto first_looks = file_looks();
  auto listing = list_folder(dir.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ(file_looks() - first_looks, 3u);
  EXPECT_EQ(listing->names.size(), 3u);
  EXPECT_TRUE(listing->entries.at("sub").folder);
  EXPECT_TRUE(listing->entries.at("b").regular);
  EXPECT_EQ(listing->entries.at("b").mark->size, 2u);

  dir.write("c", "4");
  dir.write("b", "55555");
  dir.write("d", "6");
  fs::remove(dir / "c");
  const auto named_looks = file_looks();
  look_again(dir.path(), *listing, {"b", "c", "d", "../a", ""});
  EXPECT_EQ(file_looks() - named_looks, 2u) << "b and d: c is gone, the others are no entry names";
  EXPECT_FALSE(listing->entries.contains("c"));
  EXPECT_EQ(listing->entries.at("b").mark->size, 5u);
  EXPECT_EQ(listing->entries.at("a").mark->size, 1u);
  EXPECT_EQ(listing->names.back(), "d");
  EXPECT_EQ(listing->names.size(), listing->entries.size());
  EXPECT_EQ(*list_folder(dir.path()), *listing) << "a whole listing finds the same";

  EXPECT_FALSE(list_folder(dir / "missing"));
}

// The feed names what changed in each watched folder since the last ask, and the folder itself
// (an empty name) once it is gone; an unwatched folder is never named.
TEST(ChangeFeed, NamesTheEntriesThatChangedInEachWatchedFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "watched");
  fs::create_directories(dir / "other");
  dir.write("watched/kept", "x");
  dir.write("watched/written", "x");
  ChangeFeed feed;
  ASSERT_TRUE(feed.watch(dir / "watched"));
  EXPECT_TRUE(feed.watching(dir / "watched"));
  EXPECT_FALSE(feed.watch(dir / "missing"));
  EXPECT_TRUE(feed.take().folders.empty());

  dir.write("watched/new", "x");
  dir.write("watched/written", "y");
  fs::rename(dir / "watched/kept", dir / "watched/moved");
  test::TempDir::written_at(dir / "watched/new", 1'700'000'000'000);
  fs::resize_file(dir / "watched/written", 0);
  dir.write("other/unseen", "x");
  auto changes = feed.take();
  EXPECT_FALSE(changes.lost);
  ASSERT_EQ(changes.folders.size(), 1u);
  EXPECT_EQ(changes.folders.at(dir / "watched"), (std::set<std::string>{"kept", "moved", "new", "written"}));
  EXPECT_TRUE(feed.take().folders.empty()) << "each change is told once";

  fs::remove_all(dir / "watched");
  changes = feed.take();
  EXPECT_TRUE(changes.folders.at(dir / "watched").contains(""));
  EXPECT_FALSE(feed.watching(dir / "watched"));

  ASSERT_TRUE(feed.watch(dir / "other"));
  feed.unwatch(dir / "other");
  dir.write("other/after", "x");
  EXPECT_TRUE(feed.take().folders.empty());
}

}  // namespace
}  // namespace tvl::files
