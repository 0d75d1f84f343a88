#pragma once
// The fake League client behind its install folder and the client search that finds it there,
// alone or with a loop of its own.
#include "json/json.hpp"
#include "league/locate.hpp"
#include "support/fake_league_client.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

struct LeagueBench {
  TestCa ca = TestCa::make();
  TempDir dir;
  FakeLeagueClient fake;
  FakeProcesses processes;
  FakeRegistry registry;
  FakeSystem system;
  platform::PathMap paths{dir.path() / "drives"};
  league::Locator locator{processes, registry, paths, system};
  explicit LeagueBench(std::string token = "fake-lcu-token") : fake{ca, dir.path() / "League of Legends", std::move(token)} {
    system.environment["VARDEN_LOL_DIR"] = (dir.path() / "League of Legends").string();
  }
};

// The bench with a loop on the manual clock, for tests that call the client themselves.
struct LeagueRig : LeagueBench {
  using LeagueBench::LeagueBench;
  Loop loop;
};

// A ranked solo game (or one of `queue_id`) on BR1 as the client's match history lists it.
inline json::Json ranked_record(std::int64_t game_id, std::int64_t queue_id = 420) {
  return {{"gameId", game_id},    {"queueId", queue_id}, {"platformId", "BR1"}, {"gameCreation", 1'700'000'000'000},
          {"gameDuration", 1800}, {"gameType", "MATCHED_GAME"}, {"gameVersion", "14.23.1.2"}};
}

}  // namespace tvl::test
