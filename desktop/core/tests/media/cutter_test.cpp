// The clip cutter on real segment files made by ffmpeg, whose pictures carry their frame numbers.
#include "media/cutter.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "support/case_name.hpp"
#include "support/ffprobe.hpp"
#include "support/numbered_video.hpp"
#include "support/temp_dir.hpp"
#include "support/traced_child.hpp"

namespace tvl::media {
namespace {

namespace fs = std::filesystem;

// Two segments of 2 s at 30 fps: frames 0..59 and 60..119.
class Cutter : public testing::Test {
 protected:
  // Made once for the suite: the cuts only read them.
  static void SetUpTestSuite() {
    // The folder lives from the first test of the suite to the last. gtest builds a new fixture
    // object for each test, so what the tests share has to be static.
    segments_ = new test::TempDir();
    // The outcome is kept here and asserted in SetUp. A failure there skips the test body, so no
    // cut runs on segments that were not made.
    made_ = test::make_numbered_video(*segments_ / "seg-1.mp4", {.first = 0, .frames = 60}) &&
            test::make_numbered_video(*segments_ / "seg-2.mp4", {.first = 60, .frames = 60});
  }
  static void TearDownTestSuite() {
    delete segments_;
    segments_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_); }

  static inline test::TempDir* segments_ = nullptr;
  static inline bool made_ = false;
  test::TempDir dir_;
  // These initialisers dereference segments_ as the fixture object is built. That works because
  // gtest runs SetUpTestSuite before it builds the first one.
  fs::path seg1_ = *segments_ / "seg-1.mp4";
  fs::path seg2_ = *segments_ / "seg-2.mp4";
};

TEST_F(Cutter, CutsFrameExactAcrossTwoSegmentsToTheClipProfile) {
  auto out = dir_ / "clips" / "deep" / "123-15.mp4";  // the folder is made with its parents
  // A piece's times are milliseconds within its own file. 1500 to 2000 of the first is frames
  // 45..59 and 0 to 1500 of the second is frames 60..104, so 15 + 45 = 60 frames, or 2 s.
  auto cut = cut_clip({{seg1_, 1500, 2000}, {seg2_, 0, 1500}}, out);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, out.string());
  auto numbers = test::frame_numbers(out);
  ASSERT_TRUE(numbers && !numbers->empty());
  EXPECT_EQ(numbers->front(), 45u);  // 1.5 s at 30 fps
  EXPECT_NEAR(static_cast<double>(numbers->size()), 60.0, 1.0);
  // The count above may be off by one, so this loop is what proves the join: 59 must be followed
  // by 60, with no frame dropped or repeated.
  for (std::size_t i = 1; i < numbers->size(); ++i) ASSERT_EQ((*numbers)[i], (*numbers)[i - 1] + 1) << i;
  auto facts = test::probe_video(out);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, "h264");
  EXPECT_EQ(facts->width, 1280u);
  EXPECT_EQ(facts->height, 720u);
  EXPECT_NEAR(facts->duration_s, 2.0, 1.0 / 30);
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
}

// The live cut and a later pass may render one clip at the same moment: neither may write into the
// other's file.
TEST_F(Cutter, TwoRendersOfOneClipAtOnceEachWriteAWholeFile) {
  auto out = dir_ / "clips" / "123-15.mp4";
  std::expected<std::string, std::string> first, second;
  // Both threads count down and wait here, so neither render has a head start and the two overlap
  // as far as possible.
  std::latch start(2);
  std::thread other([&] {
    start.arrive_and_wait();
    second = cut_clip({{seg1_, 0, 2000}}, out);
  });
  start.arrive_and_wait();
  first = cut_clip({{seg1_, 0, 2000}}, out);
  // The other thread writes second, so it may be read only after the join.
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  auto numbers = test::frame_numbers(out);
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->size(), 60u);
  // The folder must hold the clip and nothing else. A leftover working file of either render would
  // show up as a second name, whatever it is called.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"123-15.mp4"});
}

// The clip's file is flushed to disk before it takes the clip's name, so a power cut never leaves
// a clip file that is not whole.
TEST_F(Cutter, TheFileIsFlushedBeforeItTakesTheClipsName) {
  auto out = dir_ / "clips" / "123-15.mp4";
  // The cut's success is turned into an exit status, 0 or 1, and what comes back is the list of
  // system call numbers in the order they were made.
  auto calls = test::system_calls_of([&] { return cut_clip({{seg1_, 0, 500}}, out) ? 0 : 1; }, std::chrono::seconds(60));
  ASSERT_TRUE(calls);
  auto one_of = [](std::vector<long> numbers) {
    return [numbers](long call) { return std::ranges::find(numbers, call) != numbers.end(); };
  };
  // A rename can reach the kernel through any of these three calls, depending on the C library, so
  // each of them counts.
  auto rename = std::ranges::find_if(*calls, one_of({SYS_rename, SYS_renameat, SYS_renameat2}));
  ASSERT_NE(rename, calls->end());
  // The search covers only the calls before the first rename and gives back its end, which is
  // rename itself, when it finds no flush. A flush that comes later therefore does not count.
  EXPECT_NE(std::find_if(calls->begin(), rename, one_of({SYS_fsync, SYS_fdatasync})), rename);
}

TEST_F(Cutter, TrimsStayInsideEachFile) {
  struct Case {
    std::string name;
    std::vector<CutPiece> pieces;  // paths 1 and 2 stand for the two segments
    std::uint32_t first, last;
  };
  // A piece's end is exclusive. 300 ms is where frame 9 begins, so the first case ends at frame 8.
  // In the second, 1800 ms is frame 54 of a file that begins at 60, hence 114. In the last, 1000
  // to 1100 ms is frames 30..32 of that file, hence 90..92.
  for (const auto& c : std::vector<Case>{
           {"negative start is the file's start", {{"1", -500, 300}}, 0, 8},
           {"end past the file is its end", {{"2", 1800, 99'999}}, 114, 119},
           {"start past the file keeps nothing of it", {{"1", 5000, 6000}, {"2", 0, 200}}, 60, 65},
           {"end before start keeps nothing of it", {{"1", 900, 100}, {"2", 1000, 1100}}, 90, 92}}) {
    auto pieces = c.pieces;
    for (auto& p : pieces) p.path = p.path == "1" ? seg1_ : seg2_;
    auto out = dir_ / (test::case_name(c.name) + ".mp4");
    auto cut = cut_clip(pieces, out);
    ASSERT_TRUE(cut) << c.name << ": " << cut.error();
    auto numbers = test::frame_numbers(out);
    ASSERT_TRUE(numbers && !numbers->empty()) << c.name;
    EXPECT_EQ(numbers->front(), c.first) << c.name;
    EXPECT_EQ(numbers->back(), c.last) << c.name;
  }
}

TEST_F(Cutter, NothingToCutIsNoFootageAndWritesNothing) {
  auto out = dir_ / "clips" / "x.mp4";
  // There are two ways to have no footage: no pieces at all, and a piece that begins at 3000 ms in
  // a file of 2000 ms.
  for (const auto& pieces : std::vector<std::vector<CutPiece>>{{}, {{seg1_, 3000, 4000}}}) {
    auto cut = cut_clip(pieces, out);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "no footage for this moment");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
  }
}

TEST_F(Cutter, BadInputFailsWithTheMediaTextAndLeavesTheOldClip) {
  auto garbage = dir_.write("garbage.mp4", std::string(4096, 'x'));
  auto empty = dir_.write("empty.mp4", "");
  // Unlike the garbage, this one begins as a real MP4 and breaks off after 3000 bytes.
  auto truncated = dir_.write("truncated.mp4", test::TempDir::read(seg1_).substr(0, 3000));
  auto out = dir_.write("clips/old.mp4", "the older clip");
  for (const auto& bad : {dir_ / "missing.mp4", garbage, empty, truncated}) {
    // The good piece comes first: footage that could be cut must not turn into a shorter clip when
    // a later file is unreadable.
    auto cut = cut_clip({{seg1_, 0, 1000}, {bad, 0, 1000}}, out);
    ASSERT_FALSE(cut) << bad;
    EXPECT_TRUE(cut.error().starts_with("windows media: ")) << cut.error();
    EXPECT_NE(cut.error().find(bad.filename().string()), std::string::npos) << cut.error();
    EXPECT_EQ(test::TempDir::read(out), "the older clip");
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
  }
}

TEST_F(Cutter, ReplacesAnOlderFileAndKeepsToItsLimits) {
  auto out = dir_.write("clips/c.mp4", "old");
  ASSERT_TRUE(cut_clip({{seg1_, 0, 500}}, out));
  // The old file had 3 bytes, so a size above 100 shows that it was replaced.
  EXPECT_GT(fs::file_size(out), 100u);

  MediaLimits no_time;
  no_time.deadline = std::chrono::seconds(0);
  auto late = render_pieces({{seg1_, 0, 500}}, dir_ / "late.mp4", no_time);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().message);
  MediaLimits small;
  small.max_pixels = 320 * 100;
  auto big = render_pieces({{seg1_, 0, 500}}, dir_ / "big.mp4", small);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.value_or("").find("picture size"), std::string::npos);
  MediaLimits few;
  // The piece is 2 s at 30 fps, 60 frames against a limit of 10.
  few.max_frames = 10;
  auto many = render_pieces({{seg1_, 0, 2000}}, dir_ / "many.mp4", few);
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().message.value_or("").find("too many frames"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "late.mp4") || fs::exists(dir_ / "big.mp4") || fs::exists(dir_ / "many.mp4"));
}

}  // namespace
}  // namespace tvl::media
