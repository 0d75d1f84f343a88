#pragma once
// The fake League client behind its install folder and the client search that finds it there.
#include "league/locate.hpp"
#include "support/fake_league_client.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

struct LeagueBench {
  TestCa ca = TestCa::make();
  TempDir dir;
  FakeLeagueClient fake{ca, dir.path() / "League of Legends"};
  FakeProcesses processes;
  FakeRegistry registry;
  FakeSystem system;
  platform::PathMap paths{dir.path() / "drives"};
  league::Locator locator{processes, registry, paths, system};
  LeagueBench() { system.environment["VARDEN_LOL_DIR"] = (dir.path() / "League of Legends").string(); }
};

}  // namespace tvl::test
