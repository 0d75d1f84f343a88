/*
 * Serves scripted game data through a FakePeer, whose handlers all call answer. The setters change
 * fields under m_ and answer reads them under the same lock, so a test can change the script while
 * requests arrive, and the next answer shows it.
 */
#include "support/fake_game.hpp"

#include "support/fake_league_client.hpp"

namespace tvl::test {

namespace {

// answer sees requests for these paths only, so a new endpoint needs an entry here as well as a
// branch there.
constexpr const char* kPaths[] = {"/liveclientdata/gamestats", "/liveclientdata/eventdata",
                                  "/liveclientdata/activeplayername", "/liveclientdata/playerlist",
                                  "/liveclientdata/allgamedata"};

}  // namespace

FakeGame::FakeGame(const TestCa& ca, Options options) : peer_(FakePeer::Options{.tls = ca.leaf, .port = options.port}) {
  route_all(false);
}

void FakeGame::route_all(bool stalled) {
  for (const char* path : kPaths) {
    FakePeer::Route route;
    route.stall = stalled;
    // Captures a bare `this`, which stays valid because the class cannot be copied and peer_ is
    // destroyed first.
    route.respond = [this](const net::ServerRequest& r) { return answer(r); };
    peer_.route("*", path, std::move(route));
  }
}

void FakeGame::set_game_time(std::optional<double> seconds) {
  std::lock_guard lk(m_);
  game_time_ = seconds;
  // time_now prefers a running clock, so without this reset the value just set would be ignored.
  clock_start_.reset();
}
void FakeGame::start_game_clock() {
  std::lock_guard lk(m_);
  game_time_ = 0;
  clock_start_ = std::chrono::steady_clock::now();
}
std::optional<double> FakeGame::game_time() const {
  std::lock_guard lk(m_);
  return time_now();
}
// With the clock started 2.5 seconds ago this gives 2.5, whatever game_time_ holds; otherwise it
// gives the value last set, or none.
std::optional<double> FakeGame::time_now() const {
  if (!clock_start_) return game_time_;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *clock_start_).count();
}
void FakeGame::set_stats_body(std::optional<std::string> body) {
  std::lock_guard lk(m_);
  stats_body_ = std::move(body);
}
void FakeGame::add_event(json::Json event) {
  std::lock_guard lk(m_);
  // Numbers events by position, 0 for the first, replacing any EventID the caller gave.
  event["EventID"] = events_.size();
  events_.push_back(std::move(event));
}
void FakeGame::set_active_player(std::optional<std::string> riot_id) {
  std::lock_guard lk(m_);
  active_player_ = std::move(riot_id);
}
void FakeGame::set_players(json::Json players) {
  std::lock_guard lk(m_);
  players_ = std::move(players);
}
void FakeGame::set_all_game_data(std::optional<json::Json> all) {
  std::lock_guard lk(m_);
  all_game_data_ = std::move(all);
}
void FakeGame::set_stalled(bool stalled) { route_all(stalled); }

std::vector<net::ServerRequest> FakeGame::requests() const {
  std::vector<net::ServerRequest> out;
  // Requests that did not arrive complete are left out.
  for (auto& r : peer_.requests())
    if (r.complete) out.push_back(r.request);
  return out;
}

// Calls time_now rather than game_time, which would lock m_ a second time and deadlock. The time
// is read once per request.
net::ServerResponse FakeGame::answer(const net::ServerRequest& request) const {
  std::lock_guard lk(m_);
  const auto& p = request.path;
  const auto time = time_now();
  // Replaces two endpoints only, even with no game time set; the other paths fall through to the
  // scripted answers.
  if (all_game_data_) {
    if (p == "/liveclientdata/allgamedata") return json_answer(*all_game_data_);
    if (p == "/liveclientdata/gamestats") return json_answer((*all_game_data_)["gameData"]);
  }
  if (p == "/liveclientdata/gamestats") {
    // Comes before the time check, so a raw body is served even when no game time is set.
    if (stats_body_) return {200, {{"content-type", "application/json"}}, *stats_body_, {}};
    if (time)
      return json_answer({{"gameMode", "CLASSIC"}, {"gameTime", *time}, {"mapName", "Map11"},
                          {"mapNumber", 11}, {"mapTerrain", "Default"}});
  } else if (p == "/liveclientdata/eventdata" && time) {
    return json_answer({{"Events", events_}});
  } else if (p == "/liveclientdata/activeplayername" && active_player_) {
    return json_answer(*active_player_);
  } else if (p == "/liveclientdata/playerlist" && time) {
    return json_answer(players_);
  } else if (p == "/liveclientdata/allgamedata" && time) {
    return json_answer({{"gameData", {{"gameMode", "CLASSIC"}, {"gameTime", *time}}},
                        {"activePlayer", {{"riotId", active_player_.value_or("")}}},
                        {"allPlayers", players_}, {"events", {{"Events", events_}}}});
  }
  // Reached by each branch whose data is not set, such as the player list before a game time
  // exists.
  return {404, {}, R"({"errorCode":"RESOURCE_NOT_FOUND"})", {}};
}

}  // namespace tvl::test
