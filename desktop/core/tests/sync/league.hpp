#pragma once
// The fake League client found by the client search, with a loop on the manual clock for the
// client host's tests.
#include "league/lcu.hpp"
#include "support/league_bench.hpp"
#include "support/loop.hpp"

namespace tvl::sync::test {

struct League : tvl::test::LeagueBench {
  tvl::test::Loop loop;
};

// A ranked solo game on BR1 as the client's match history lists it.
inline json::Json ranked_record(std::int64_t game_id) {
  return {{"gameId", game_id},    {"queueId", 420},     {"platformId", "BR1"}, {"gameCreation", 1'700'000'000'000},
          {"gameDuration", 1800}, {"gameType", "MATCHED_GAME"}, {"gameVersion", "14.23.1.2"}};
}

}  // namespace tvl::sync::test
