// Saved coach threads: one compact copy per match, the 20 newest kept, the size limit, unreadable
// copies read as null, and saves of one match that overlap in time.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/coach_rig.hpp"
#include "coach/saved.hpp"
#include "files/prune.hpp"

namespace tvl::coach {
namespace {

namespace fs = std::filesystem;

// Adding 1000 keeps the number at four digits for the values used here: `match(0)` is EUW1_1000
// and `match(20)` is EUW1_1020.
std::string match(int n) { return "EUW1_" + std::to_string(1000 + n); }

// Twenty saves fill the folder to its limit, and the next one must push out the oldest copy,
// `match(0)`, and no other file.
TEST(SavedThreads, KeepsTheTwentyNewestAndNothingElseIsTouched) {
  test::CoachRig rig;
  auto folder = rig.coach->saved_dir;
  for (int n = 0; n < 20; ++n) {
    ASSERT_EQ(rig.outcome(coach_save(rig.coach, match(n), json::Json{{"n", n}})), "null");
    // The times are set by hand, one second apart, because quick saves could end up with equal
    // file times and leave the oldest one undecided.
    test::TempDir::written_at(folder / (match(n) + ".json"), 1'700'000'000'000 + n * 1000);
  }
  // These files are made older than the saved copies, so a prune that counted them would remove
  // them first. They differ in extension or in letter case, and `.json` is a bare name without an
  // extension in std::filesystem, so the count below does not include it either.
  auto others = {"notes.txt", "OLD.JSON", "EUW1_5.json.tmp", ".json"};
  for (auto name : others) test::TempDir::written_at(rig.dir.write("coach/" + std::string(name), "x"), 1'000);

  // This save keeps its real time, which is later than the times set above, so it counts as the
  // newest of 21 copies.
  ASSERT_EQ(rig.outcome(coach_save(rig.coach, match(20), json::Json{{"n", 20}})), "null");
  std::size_t copies = 0;
  for (const auto& e : fs::directory_iterator(folder)) copies += e.path().extension() == ".json";
  EXPECT_EQ(copies, 20u);
  EXPECT_FALSE(fs::exists(folder / (match(0) + ".json")));
  EXPECT_TRUE(fs::exists(folder / (match(1) + ".json")));
  for (auto name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, match(0))), "null");
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, match(20))), R"({"n":20})");
}

// The prune is called directly here. The three files start with times 1'000'000, 1'000'001 and
// 1'000'002, then the first is moved to 2'000'000. Keeping two must now remove `match(1)`,
// although `match(0)` was written first.
TEST(SavedThreads, SavingAgainMakesACopyTheNewest) {
  test::TempDir dir;
  for (int n = 0; n < 3; ++n) test::TempDir::written_at(dir.write(match(n) + ".json", "{}"), 1'000'000 + n);
  test::TempDir::written_at(dir / (match(0) + ".json"), 2'000'000);
  files::prune_oldest(dir.path(), 2);
  EXPECT_TRUE(fs::exists(dir / (match(0) + ".json")));
  EXPECT_FALSE(fs::exists(dir / (match(1) + ".json")));
  EXPECT_TRUE(fs::exists(dir / (match(2) + ".json")));
}

TEST(SavedThreads, SizeLimitAndTheOldCopy) {
  test::CoachRig rig;
  // The limit applies to the written JSON text. A string of total - 2 letters plus its two quotes
  // gives exactly `total` bytes.
  auto fill = [](std::size_t total) { return json::Json(std::string(total - 2, 'a')); };  // quotes count
  // The limit itself is still allowed, and the one byte more tried below is refused.
  ASSERT_EQ(rig.outcome(coach_save(rig.coach, "EUW1_1", fill(kMaxSavedThread))), "null");
  EXPECT_EQ(test::TempDir::read(rig.coach->saved_dir / "EUW1_1.json").size(), kMaxSavedThread);
  ASSERT_EQ(rig.outcome(coach_save(rig.coach, "EUW1_1", json::Json{{"b", 2}, {"a", 1}})), "null");
  // A refused save must leave the earlier copy as it was, which the read on the next line
  // confirms.
  EXPECT_EQ(rig.outcome(coach_save(rig.coach, "EUW1_1", fill(kMaxSavedThread + 1))), "thread too large");
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, "EUW1_1")), R"({"a":1,"b":2})");
}

TEST(SavedThreads, RefusedIdsUnreadableCopiesAndBareValues) {
  test::CoachRig rig;
  // The id is checked before the folder is created, so a refused save leaves nothing on disk.
  EXPECT_EQ(rig.outcome(coach_save(rig.coach, "euw1_123", json::Json::object())), "bad match");
  EXPECT_FALSE(fs::exists(rig.coach->saved_dir));
  // Reading is more lenient than saving: a bad id, a missing copy and an unreadable one all give
  // null instead of an error.
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, "euw1_123")), "null");
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, "EUW1_9")), "null");  // never saved, no folder
  rig.dir.write("coach/EUW1_2.json", "{not json");
  rig.dir.write("coach/EUW1_3.json", "");
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, "EUW1_2")), "null");
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, "EUW1_3")), "null");
  // The thread does not have to be an object; a bare number is stored and read back too.
  ASSERT_EQ(rig.outcome(coach_save(rig.coach, "EUW1_4", json::Json(42))), "null");
  EXPECT_EQ(rig.outcome(coach_saved(rig.coach, "EUW1_4")), "42");
}

// A plain file occupies the place of the folder. The text depends on which step of making the
// folder or the copy reports the problem, so two error kinds are accepted.
TEST(SavedThreads, AFolderThatCannotBeMadeGivesTheErrorsKind) {
  test::CoachRig rig;
  rig.dir.write("coach", "a file where the folder should be");
  auto r = rig.outcome(coach_save(rig.coach, "EUW1_1", json::Json::object()));
  EXPECT_TRUE(r == "entity already exists" || r == "not a directory") << r;
}

// One save whose success is counted (parameters live in the coroutine's frame).
runtime::Task<void> counted_save(std::shared_ptr<Coach> coach, json::Json thread, int* answered) {
  // `answered` is a plain pointer into the test, so the test has to let the loop settle before
  // that variable goes out of scope.
  auto r = co_await coach_save(std::move(coach), "EUW1_1", std::move(thread));
  *answered += r.has_value();
}

TEST(SavedThreads, OverlappingSavesOfOneMatchLeaveOneWholeText) {
  test::CoachRig rig;
  // The two texts differ in both letter and length. A short text written over a long one without
  // cutting it, or a mix of the two, would therefore match neither.
  const json::Json a(std::string(300'000, 'a')), b(std::string(200'000, 'b'));
  int answered = 0;
  for (int round = 0; round < 8; ++round) {
    rig.loop.spawn(counted_save(rig.coach, a, &answered));
    rig.loop.spawn(counted_save(rig.coach, b, &answered));
  }
  rig.loop.settle();
  // Eight rounds of two saves make 16, and all must succeed. Which text remains at the end is left
  // open; it must be one of the two, whole, with no temporary file beside it.
  EXPECT_EQ(answered, 16);
  auto text = test::TempDir::read(rig.coach->saved_dir / "EUW1_1.json");
  EXPECT_TRUE(text == json::write_compact(a) || text == json::write_compact(b)) << text.size();
  EXPECT_FALSE(fs::exists(rig.coach->saved_dir / "EUW1_1.json.tmp"));
}

}  // namespace
}  // namespace tvl::coach
