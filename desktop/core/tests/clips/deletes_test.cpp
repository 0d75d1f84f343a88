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
