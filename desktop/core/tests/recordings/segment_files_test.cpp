// The numbers of segment files and the next number of a folder.
#include <gtest/gtest.h>

#include <fstream>

#include "recordings/footage.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

struct IndexCase {
  const char* name;
  const char* file;
  // No value means the name must not count as a segment. A plus before the digits is accepted, a
  // minus is not, and 4294967296 is refused because it is one past the largest 32-bit number.
  std::optional<std::uint32_t> n;
};

class SegmentIndex : public testing::TestWithParam<IndexCase> {};
TEST_P(SegmentIndex, ReadsOnlySegmentNames) { EXPECT_EQ(segment_index(GetParam().file), GetParam().n); }
INSTANTIATE_TEST_SUITE_P(Table, SegmentIndex,
                         testing::Values(IndexCase{"plain", "seg-7.mp4", 7u},
                                         IndexCase{"path", "/data/recordings/1/seg-12.mp4", 12u},
                                         IndexCase{"plus", "seg-+3.mp4", 3u},
                                         IndexCase{"no number", "seg-.mp4", std::nullopt},
                                         IndexCase{"lone plus", "seg-+.mp4", std::nullopt},
                                         IndexCase{"minus", "seg--1.mp4", std::nullopt},
                                         IndexCase{"too big", "seg-4294967296.mp4", std::nullopt},
                                         IndexCase{"other extension", "seg-1.mkv", std::nullopt},
                                         IndexCase{"clip", "7-1000.mp4", std::nullopt}),
                         test::NameOfCase{});

// The value returned is the highest number in use, not the one after it: 1, 7 and 3 give 7. The
// seg-99.tmp file is passed over for its extension and clip.mp4 for having no number.
TEST(NextSegmentIndex, HighestNumberOfTheFolder) {
  test::TempDir dir;
  // A missing folder counts as an empty one and gives 0, so the folder need not exist before the
  // call.
  EXPECT_EQ(next_segment_index(dir.path() / "missing"), 0u);
  EXPECT_EQ(next_segment_index(dir.path()), 0u);
  for (const char* name : {"seg-1.mp4", "seg-7.mp4", "seg-3.mp4", "seg-99.tmp", "clip.mp4"})
    std::ofstream(dir.path() / name) << "x";
  EXPECT_EQ(next_segment_index(dir.path()), 7u);
}

}  // namespace
}  // namespace tvl::recordings
