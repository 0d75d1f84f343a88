// The MP4 duration reader over hand-made boxes and a real file.
#include "media/duration.hpp"

#include <gtest/gtest.h>

#include "support/numbered_video.hpp"
#include "support/temp_dir.hpp"

namespace tvl::media {
namespace {

// Writes the low 32 bits with the highest byte first, as MP4 stores its numbers: 8 becomes 00 00
// 00 08. Higher bits are dropped, so a 64-bit value takes two calls.
std::string be32(std::uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[3 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
// The size counts the 8 bytes of size and type too: a payload of 4 bytes makes a box of 12.
std::string box(std::string_view type, std::string_view payload) {
  return be32(8 + payload.size()) + std::string(type) + std::string(payload);
}
// An mvhd of version 0: flags, two times, then timescale and duration.
std::string mvhd0(std::uint32_t timescale, std::uint32_t duration) {
  return box("mvhd", std::string(1, '\0') + std::string(3, '\0') + be32(0) + be32(0) + be32(timescale) +
                         be32(duration) + std::string(80, '\0'));
}
// In version 1 the two times take 8 bytes each, hence the 16 zeros, and the duration is 64 bits
// wide, written as its high half and then its low half.
std::string mvhd1(std::uint32_t timescale, std::uint64_t duration) {
  return box("mvhd", std::string(1, '\1') + std::string(3, '\0') + std::string(16, '\0') + be32(timescale) +
                         be32(duration >> 32) + be32(duration & 0xffffffff) + std::string(80, '\0'));
}

TEST(Mp4Duration, WalksTopLevelBoxesToTheMovieHeader) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::uint64_t> want;
  };
  std::string media(1 << 20, '\0');
  // The trak box stands before the mvhd, so a reader that looks only at the first child of moov
  // fails.
  std::string moov = box("moov", box("trak", "xxxx") + mvhd0(1000, 20'150));
  std::string zero_sized_moov = be32(0) + "moov" + mvhd0(600, 600 * 3);
  // In the version 1 case 450,045 / 90,000 s is 5000.5 ms and 5001 is wanted, so the result is not
  // cut down to whole milliseconds. The box smaller than its header has a good moov behind it,
  // which must not be reached: a size of 4 cannot cover its own 8 bytes.
  for (const auto& c : std::vector<Case>{
           {"moov after a large media box", box("ftyp", "isom") + box("mdat", media) + moov, 20'150},
           {"box of size 0 runs to the end", box("ftyp", "isom") + zero_sized_moov, 3000},
           {"version 1", box("moov", mvhd1(90'000, 90'000ull * 5 + 45)), 5001},
           {"timescale 0", box("moov", mvhd0(0, 100)), std::nullopt},
           {"duration 0", box("moov", mvhd0(1000, 0)), std::nullopt},
           {"no moov", box("ftyp", "isom") + box("mdat", "abc"), std::nullopt},
           {"box past the end", box("ftyp", "isom") + be32(500) + "moov", std::nullopt},
           {"box smaller than its header", be32(4) + "ftyp" + moov, std::nullopt},
           {"mvhd cut short", box("moov", box("mvhd", std::string(10, '\0'))), std::nullopt},
           {"empty file", "", std::nullopt}}) {
    test::TempDir dir;
    EXPECT_EQ(mp4_duration_ms(dir.write("f.mp4", c.bytes)), c.want) << c.name;
  }
  test::TempDir dir;
  EXPECT_EQ(mp4_duration_ms(dir / "missing.mp4"), std::nullopt);
  auto real = dir / "real.mp4";
  ASSERT_TRUE(test::make_numbered_video(real, {.frames = 60}));
  auto ms = mp4_duration_ms(real);
  ASSERT_TRUE(ms);
  // The slack is one frame at 30 fps, 33.3 ms, rounded up.
  EXPECT_NEAR(static_cast<double>(*ms), 2000.0, 34.0);
}

}  // namespace
}  // namespace tvl::media
