#include "league/phase.hpp"

#include <gtest/gtest.h>

namespace tvl::league {
namespace {

TEST(Phase, EveryPhaseReadsBackFromItsOwnText) {
  for (int i = 0; i < static_cast<int>(Phase::Other); ++i) {
    const auto phase = static_cast<Phase>(i);
    ASSERT_FALSE(phase_text(phase).empty()) << i;
    EXPECT_EQ(phase_from(phase_text(phase)), phase) << phase_text(phase);
  }
}

TEST(Phase, AnyOtherTextIsOtherAndNotNone) {
  for (std::string_view text : {"", "inprogress", "InProgress ", "TerminatedInError", "none"})
    EXPECT_EQ(phase_from(text), Phase::Other) << text;
  EXPECT_TRUE(phase_text(Phase::Other).empty());
}

TEST(Phase, InMatchIsPlayingOrReconnectingAndInGameAddsTheLoadingScreen) {
  EXPECT_TRUE(in_match(Phase::InProgress));
  EXPECT_TRUE(in_match(Phase::Reconnect));
  EXPECT_FALSE(in_match(Phase::GameStart));
  EXPECT_TRUE(in_game(Phase::GameStart));
  EXPECT_FALSE(in_game(Phase::WatchInProgress));
  EXPECT_FALSE(in_game(Phase::ChampSelect));
}

}  // namespace
}  // namespace tvl::league
