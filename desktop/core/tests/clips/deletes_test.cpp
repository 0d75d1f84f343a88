/*
 * Checks the queue of clip deletions that is kept in memory and in a JSON file. Loading binds a
 * queue to its path, after which adding, removing and putting off an entry all save to that path.
 * The tests therefore compare the entries in memory with the file's text, or load the file into a
 * second queue. A save that fails has to leave both as they were. The last test takes the ids
 * still waiting and filters a clip listing by them, together with the clip counts of its matches.
 */
#include "clips/deletes.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tvl::clips {
namespace {

TEST(LoadClipDeletes, StoredEntriesOrEmpty) {
  struct Case {
    const char* text;
    std::vector<Pending> expected;
  };
  // In the first case a missing tries reads as 0, the unknown key x is ignored and a negative due
  // time is kept. Text that does not parse as a whole, or an entry without its due time, gives an
  // empty queue and no error.
  for (const auto& c : std::vector<Case>{
           {R"([{"id":"abcdef12","dueAt":100,"tries":2},{"id":"00000000","dueAt":-1,"x":1}])",
            {{"abcdef12", 100, 2}, {"00000000", -1, 0}}},
           {"[]", {}},
           {"[{\"id\":\"abcdef12\"}]", {}},  // dueAt is required
           {"not json", {}},
           {"[] trailing", {}}}) {
    test::TempDir dir;
    auto file = dir.write("clip-deletes.json", c.text);
    ClipDeleteQueue queue;
    load_clip_deletes(queue, file);
    // The path is set even when the text is unusable, so a later save has its target.
    EXPECT_EQ(queue.path, file);
    EXPECT_EQ(queue.entries.get(), c.expected) << c.text;
  }
  test::TempDir dir;
  ClipDeleteQueue missing;
  load_clip_deletes(missing, dir / "clip-deletes.json");
  EXPECT_TRUE(missing.entries.get().empty());
}

}  // namespace
}  // namespace tvl::clips

namespace tvl::clips {
namespace {

// Loads from a file that does not exist yet, which leaves an empty queue that already knows where
// to save.
struct QueueRig {
  test::TempDir dir;
  ClipDeleteQueue queue;
  QueueRig() { load_clip_deletes(queue, dir / "clip-deletes.json"); }
  std::string file() const { return test::TempDir::read(dir / "clip-deletes.json"); }
};

TEST(ClipDeleteQueue, IdsAcceptedByLengthAndHexDigits) {
  QueueRig q;
  // Lengths 8 to 64 pass: the third id is 5 + 59 = 64 characters, and 65 is refused. Dashes and
  // hex digits of either case are allowed, while a g or a space is not.
  for (auto [id, ok] : std::vector<std::pair<std::string, bool>>{{std::string(7, 'a'), false},
                                                                 {std::string(8, 'a'), true},
                                                                 {"0-9aF" + std::string(59, 'b'), true},
                                                                 {std::string(65, 'a'), false},
                                                                 {"abcdefg1", false},
                                                                 {"abc def1", false}})
    EXPECT_EQ(enqueue_delete(q.queue, id, 100, 6), ok ? QueueChange::Saved : QueueChange::Refused) << id;
}

TEST(ClipDeleteQueue, EnqueueDueFailAndRemove) {
  QueueRig q;
  EXPECT_EQ(enqueue_delete(q.queue, "aaaa-0001", 100, 6), QueueChange::Saved);
  EXPECT_EQ(enqueue_delete(q.queue, "aaaa-0001", 200, 6), QueueChange::Unchanged);  // keeps its first due time
  // The due time is 100 + 6 = 106, and the second enqueue at 200 did not move it to 206.
  EXPECT_EQ(q.file(), R"([{"id":"aaaa-0001","dueAt":106,"tries":0}])");
  // An entry is due from its exact second on: not at 105, but at 106.
  EXPECT_EQ(due_deletes(q.queue, 105), std::vector<std::string>{});
  EXPECT_EQ(due_deletes(q.queue, 106), std::vector<std::string>{"aaaa-0001"});
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 6; ++i) {
    delete_failed(q.queue, "aaaa-0001", 1000);
    waits.push_back(q.queue.entries.get()[0].dueAt - 1000);
  }
  // The wait starts at 240 seconds and doubles with each failure up to an hour: the fifth would be
  // 3840 and is held at 3600.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{240, 480, 960, 1920, 3600, 3600}));
  // A second queue read from the same path shows that the failures were saved too, not just
  // counted in memory.
  ClipDeleteQueue reloaded;
  load_clip_deletes(reloaded, q.dir / "clip-deletes.json");
  EXPECT_EQ(reloaded.entries.get()[0].tries, 6u);
  EXPECT_EQ(pending_delete_ids(q.queue), (std::set<std::string>{"aaaa-0001"}));
  EXPECT_EQ(remove_delete(q.queue, "aaaa-0001"), QueueChange::Saved);
  EXPECT_EQ(remove_delete(q.queue, "aaaa-0001"), QueueChange::Unchanged);
  EXPECT_EQ(q.file(), "[]");
}

TEST(ClipDeleteQueue, AFailedSaveLeavesMemoryAsTheFileHasIt) {
  QueueRig q;
  ASSERT_EQ(enqueue_delete(q.queue, "aaaa-0001", 100, 6), QueueChange::Saved);
  std::filesystem::create_directories(q.dir / "clip-deletes.tmp");  // the save cannot write its file
  const std::vector<Pending> one{{"aaaa-0001", 106, 0}};
  EXPECT_EQ(enqueue_delete(q.queue, "bbbb-0002", 100, 6), QueueChange::NotSaved);
  EXPECT_EQ(q.queue.entries.get(), one);
  EXPECT_EQ(remove_delete(q.queue, "aaaa-0001"), QueueChange::NotSaved);
  EXPECT_EQ(q.queue.entries.get(), one);
  // The failure would set tries to 1 and a later due time, but as it cannot be saved the entry
  // keeps 106 and 0.
  delete_failed(q.queue, "aaaa-0001", 1000);
  EXPECT_EQ(q.queue.entries.get(), one);
  EXPECT_EQ(q.file(), R"([{"id":"aaaa-0001","dueAt":106,"tries":0}])");
}

TEST(HidePendingDeletes, ClipsAndMatchCounts) {
  auto listing = json::Json::parse(R"({"clips":[{"id":"A","matchId":"M1"},{"id":"B","matchId":"M1"},
    {"id":"C","matchId":"M2"},7],"matches":[{"id":"M1","clips":2},{"id":"M2","clips":1},{"id":"M3","clips":0},
    {"id":"M4"}],"next":null})");
  auto untouched = listing;
  hide_pending_deletes(untouched, {});
  EXPECT_EQ(untouched, listing);
  // Hiding A lowers M1 from 2 to 1, and hiding C brings M2 to 0, which removes the match. M3
  // already stood at 0 and goes as well, while M4 has no count and stays, as does the 7 that is no
  // clip object. With an empty set, as above, even M3 is left in place.
  hide_pending_deletes(listing, {"A", "C"});
  EXPECT_EQ(listing, json::Json::parse(R"({"clips":[{"id":"B","matchId":"M1"},7],
    "matches":[{"id":"M1","clips":1},{"id":"M4"}],"next":null})"));
}

}  // namespace
}  // namespace tvl::clips
