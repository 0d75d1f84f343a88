// Whether the planned clips of a recording are all on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/planned_clips.hpp"
#include "support/temp_dir.hpp"

namespace tvl::capture {
namespace {

recordings::Clip clip(std::string id, std::filesystem::path path) {
  recordings::Clip c;
  c.id = std::move(id);
  c.path = path.string();
  return c;
}

TEST(PlannedClips, EachPlanNeedsARecordWithANonEmptyFile) {
  test::TempDir dir;
  auto full = dir.path() / "7-1000.mp4";
  auto empty = dir.path() / "7-1000-empty.mp4";
  std::ofstream(full) << "mp4";
  std::ofstream(empty).flush();
  std::ofstream(dir.path() / "7-2000.mp4") << "mp4";  // on disk but with no record

  recordings::GameRecording rec;
  EXPECT_TRUE(planned_clips_on_disk(rec, {}));  // no plan
  rec.clips = {clip("7-1000", empty)};
  EXPECT_TRUE(planned_clips_on_disk(rec, {}));
  EXPECT_FALSE(planned_clips_on_disk(rec, {"7-1000"}));  // only an empty file
  rec.clips.push_back(clip("7-1000", full));
  EXPECT_TRUE(planned_clips_on_disk(rec, {"7-1000"}));  // a later record of the same id counts
  EXPECT_FALSE(planned_clips_on_disk(rec, {"7-1000", "7-2000"}));
  rec.clips.push_back(clip("7-2000", dir.path() / "missing.mp4"));
  EXPECT_FALSE(planned_clips_on_disk(rec, {"7-2000"}));
}

}  // namespace
}  // namespace tvl::capture
