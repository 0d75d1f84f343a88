#pragma once
// A fake game: the Live Client Data endpoints over HTTPS with a test root, with scripted game
// time, events and players. On a free port unless a test asks for one (the real one is 2999).
// Served by a FakePeer on its own thread; every request is recorded.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/fake_peer.hpp"
#include "support/test_ca.hpp"

namespace tvl::test {

class FakeGame {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: a free port
  };
  FakeGame(const TestCa& ca, Options options);
  explicit FakeGame(const TestCa& ca) : FakeGame(ca, Options{}) {}
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  std::uint16_t port() const { return peer_.port(); }
  std::string base() const { return peer_.url(); }

  // The statistics answer {"gameMode":"CLASSIC","gameTime":t,...}; none answers 404.
  void set_game_time(std::optional<double> seconds);
  // From now on the game time runs with the real clock from 0 (until `set_game_time`); for tests
  // of the real program, whose rounds the test cannot step.
  void start_game_clock();
  // The game time as answered now; none while the game does not answer.
  std::optional<double> game_time() const;
  // A raw statistics body (status 200), in place of the scripted one.
  void set_stats_body(std::optional<std::string> body);
  void add_event(json::Json event);
  void set_active_player(std::optional<std::string> riot_id);
  void set_players(json::Json players);
  // The "allgamedata" answer as given (and a live "gamestats"), in place of the scripted one;
  // none goes back to the scripted answers.
  void set_all_game_data(std::optional<json::Json> all);
  // Every answer waits until the game stops (or stalling is turned off for new requests).
  void set_stalled(bool stalled);

  std::vector<net::ServerRequest> requests() const;
  // Closes the listener and open connections; idempotent.
  void stop() { peer_.stop(); }

 private:
  void route_all(bool stalled);
  net::ServerResponse answer(const net::ServerRequest& request) const;

  std::optional<double> time_now() const;  // under m_

  mutable std::mutex m_;
  std::optional<double> game_time_;
  std::optional<std::chrono::steady_clock::time_point> clock_start_;
  std::optional<std::string> stats_body_;
  json::Json events_ = json::Json::array();
  std::optional<std::string> active_player_;
  json::Json players_ = json::Json::array();
  std::optional<json::Json> all_game_data_;
  // Last: its thread answers from the fields above, so it stops before they go.
  FakePeer peer_;
};

}  // namespace tvl::test
