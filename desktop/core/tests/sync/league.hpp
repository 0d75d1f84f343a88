#pragma once
// The fake League client behind its install folder, the locator that finds it, and a loop on
// the manual clock for the client host's tests.
#include "lcu.hpp"
#include "support/fake_league_client.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::sync::test {

struct League {
  tvl::test::TestCa ca = tvl::test::TestCa::make();
  tvl::test::TempDir dir;
  tvl::test::FakeLeagueClient fake{ca, dir.path() / "League of Legends"};
  tvl::test::FakeProcesses processes;
  tvl::test::FakeRegistry registry;
  tvl::test::FakeSystem system;
  platform::PathMap paths{dir.path() / "drives"};
  locate::Locator locator{processes, registry, paths, system};
  tvl::test::Loop loop;
  League() { system.environment["VARDEN_LOL_DIR"] = (dir.path() / "League of Legends").string(); }
};

// A ranked solo game on BR1 as the client's match history lists it.
inline json::Json ranked_record(std::int64_t game_id) {
  return {{"gameId", game_id},    {"queueId", 420},     {"platformId", "BR1"}, {"gameCreation", 1'700'000'000'000},
          {"gameDuration", 1800}, {"gameType", "MATCHED_GAME"}, {"gameVersion", "14.23.1.2"}};
}

}  // namespace tvl::sync::test
