#pragma once
// The assistant over the app rig (fake site, fake shell, virtual clock) and the fake League
// client found by its client search; signed in with the experimental switch on, in champion
// select, until a test changes the inputs.
#include <memory>

#include "support/app_rig.hpp"
#include "champ_select/state.hpp"
#include "champ_select/watcher.hpp"
#include "support/league_bench.hpp"
#include "support/process.hpp"
#include "support/recording_windows.hpp"

namespace tvl::test {

struct ChampSelectRig {
  AppRig rig;
  LeagueBench bench;
  FakeLeagueClient& league = bench.fake;
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  champ_select::AssistantInputs inputs{"", "ChampSelect", true, true, false, false};
  std::shared_ptr<champ_select::ChampSelect> cs = champ_select::new_champ_select(
      rig.app->api, rig.dir.path() / "imports.json", [this] { return inputs; },
      champ_select::LeagueAccess{&bench.locator, bench.ca.root_pem}, rig.loop.clock, windows);
  champ_select::Watcher watcher{cs, rig.shell};
  bool active = false;

  ChampSelectRig() {
    rig.store_token();
    bench.processes.add(4242, "LeagueClient.exe");
    league.set_champion_summary(json::Json::array({{{"id", 103}, {"alias", "Ahri"}},
                                                   {{"id", 86}, {"alias", "Garen"}},
                                                   {{"id", 12}, {"alias", "Alistar"}},
                                                   {{"id", -1}, {"alias", "None"}}}));
  }

  // One watcher tick, then every task it started until they all ended.
  void tick() {
    rig.loop.run(watcher.tick(active));
    drain();
    active = champ_select::panel_snapshot(*cs).active;
  }
  void drain() {
    ASSERT_TRUE(eventually([&] {
      rig.loop.settle();
      return cs->tasks_running.load() == 0;
    }));
  }
  template <class T>
  T run(runtime::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      rig.loop.run(std::move(task));
      drain();
    } else {
      auto out = rig.loop.run(std::move(task));
      drain();
      return out;
    }
  }
  std::size_t champ_events() const {
    std::size_t n = 0;
    for (const auto& e : rig.shell.emitted) n += e.event == "tvl://champ-select";
    return n;
  }
  // Method and path of every request the fake client received, in order.
  std::vector<std::string> league_calls() const {
    std::vector<std::string> out;
    for (const auto& r : league.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

// A session with the member in cell 2 on `role`, hovering or holding `champion`.
inline json::Json session_of(std::int64_t champion, bool locked, std::vector<std::int64_t> enemies = {},
                             std::string role = "middle") {
  json::Json their = json::Json::array();
  for (auto id : enemies) their.push_back({{"championId", id}, {"assignedPosition", "top"}});
  json::Json action = {{"id", 31}, {"actorCellId", 2}, {"type", "pick"}, {"isInProgress", !locked},
                       {"completed", locked}, {"championId", champion}};
  return {{"localPlayerCellId", 2},
          {"myTeam", json::Json::array({{{"cellId", 2}, {"championId", locked ? champion : 0},
                                         {"championPickIntent", champion}, {"assignedPosition", role},
                                         {"spell1Id", 4}, {"spell2Id", 14}}})},
          {"theirTeam", their},
          {"actions", json::Json::array({json::Json::array({action})})}};
}

}  // namespace tvl::test
