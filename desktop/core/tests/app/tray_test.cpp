/*
 * Checks the pure parts of the tray: the status word, the menu and the recording dot, without a
 * shell, clock or app. Both tables feed parameterised tests, one turning a status into a word and
 * then a tooltip, the other painting a flat icon and reading single pixels back. The menu is
 * checked by position, so its order is part of what is tested.
 */
#include "app/tray.hpp"
#include "support/case_name.hpp"

#include <gtest/gtest.h>

namespace tvl::app {
namespace {

struct WordCase {
  state::RecorderState rec;
  const char* client;
  bool recording;
  TrayWord expected;
  const char* tooltip;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WordCase for failures to print readably.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.client << " " << c.recording << " " << c.tooltip; }

class StatusWords : public testing::TestWithParam<WordCase> {};

TEST_P(StatusWords, WordMarkAndTooltip) {
  const auto& c = GetParam();
  state::Status s;
  s.rec = c.rec;
  s.client = c.client;
  auto w = status_word(s, c.recording);
  EXPECT_EQ(w, c.expected);
  // The tooltip is made from the word alone; the mark plays no part in it.
  EXPECT_EQ(tray_tooltip(w.word), c.tooltip);
}

// Reconnect counts as being in a game, while ChampSelect does not. The phase is matched exactly:
// "inprogress" gives the bare name, and the pause is not mentioned outside a game.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusWords,
    testing::Values(
        WordCase{state::rec::Capturing{30}, "InProgress", true, {"Gravando · Em jogo", true},
                 "Tovrel · Gravando · Em jogo"},
        WordCase{state::rec::Armed{}, "InProgress", true, {"Em jogo", false}, "Tovrel · Em jogo"},
        WordCase{state::rec::Off{}, "Reconnect", false, {"Em jogo · gravação pausada", false},
                 "Tovrel · Em jogo · gravação pausada"},
        WordCase{state::rec::Off{}, "ChampSelect", true, {"Tovrel", false}, "Tovrel"},
        WordCase{state::rec::Off{}, "inprogress", false, {"Tovrel", false}, "Tovrel"}),
    tvl::test::NameOfCase{});

TEST(TrayMenu, ItemsInOrderWithThePauseMark) {
  auto menu = tray_menu(false);
  std::vector<std::string> ids;
  for (const auto& e : menu) ids.push_back(e.id);
  // Separators carry an empty id, so the two blanks stand for the lines between the groups.
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "status", "", "site", "rec", "", "quit"}));
  EXPECT_EQ(menu[0].label, "Abrir Tovrel");
  EXPECT_FALSE(menu[1].enabled);
  EXPECT_EQ(menu[2].kind, shell::MenuItem::Kind::Separator);
  EXPECT_EQ(menu[3].label, "Ver no site");
  EXPECT_EQ(menu[4].label, "Pausar gravação");
  EXPECT_EQ(menu[4].kind, shell::MenuItem::Kind::Check);
  // The argument says whether recording is on and the check shows the pause, so the two are
  // opposites.
  EXPECT_TRUE(menu[4].checked);
  EXPECT_FALSE(tray_menu(true)[4].checked);
  EXPECT_EQ(menu[6].label, "Sair");
}

// The four channels get different values, so a swapped channel or a wrongly painted pixel cannot
// pass for the plain icon.
shell::Image plain(std::uint32_t w, std::uint32_t h) {
  shell::Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = 1, img.rgba[i + 1] = 2, img.rgba[i + 2] = 3, img.rgba[i + 3] = 4;
  return img;
}

using Rgba = std::array<std::uint8_t, 4>;
// Four bytes a pixel, row by row: (31, 23) at 32 px starts at byte (23 * 32 + 31) * 4 = 3068. The
// caller has to stay inside the image.
Rgba at(const shell::Image& img, std::uint32_t col, std::uint32_t row) {
  const auto* p = &img.rgba[(std::size_t{row} * img.width + col) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr Rgba kRed{230, 40, 50, 255};
constexpr Rgba kRing{11, 12, 9, 255};
constexpr Rgba kIcon{1, 2, 3, 4};

// The expected colours fit a distance measured from the pixel's centre. On 32 px, (15, 23) is
// taken at (15.5, 23.5), 8.47 from the dot's centre and just within the ring, while (14, 23) is
// 9.47 away and keeps the icon.
struct PixelCase {
  std::uint32_t size;
  std::uint32_t col, row;
  Rgba expected;
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.size << " (" << c.col << "," << c.row << ")"; }

class RecordingDot : public testing::TestWithParam<PixelCase> {};

TEST_P(RecordingDot, Pixel) {
  const auto& c = GetParam();
  auto img = recording_icon(plain(c.size, c.size), true);
  EXPECT_EQ(at(img, c.col, c.row), c.expected);
}

// 32 px: radius 7.04 about (23.96, 23.96), ring to 8.54; 16 px: radius 3.52 about 11.48;
// 12 px: the least radius 3 about 8.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordingDot,
    testing::Values(PixelCase{32, 23, 23, kRed}, PixelCase{32, 30, 23, kRed}, PixelCase{32, 31, 23, kRing},
                    PixelCase{32, 15, 23, kRing}, PixelCase{32, 14, 23, kIcon}, PixelCase{32, 31, 31, kIcon},
                    PixelCase{32, 0, 0, kIcon}, PixelCase{16, 14, 11, kRed}, PixelCase{16, 15, 11, kRing},
                    PixelCase{16, 8, 11, kRed}, PixelCase{16, 6, 11, kRing}, PixelCase{16, 5, 11, kIcon}, PixelCase{12, 10, 8, kRed},
                    PixelCase{12, 11, 8, kRing}, PixelCase{12, 4, 8, kRing}, PixelCase{12, 3, 8, kIcon}),
    tvl::test::NameOfCase{});

TEST(RecordingDot, NoMarkLeavesTheIconAsItIs) {
  auto icon = plain(32, 32);
  EXPECT_EQ(recording_icon(icon, false), icon);
}

}  // namespace
}  // namespace tvl::app
