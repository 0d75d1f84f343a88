#pragma once
// A fake game: the Live Client Data endpoints over HTTPS with a test root, with scripted game
// time, events and players. On a free port unless a test asks for one (the real one is 2999).
// Runs on its own thread; every request is recorded.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "net/server.hpp"
#include "support/test_ca.hpp"

namespace tvl::test {

class FakeGame {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: a free port
  };
  FakeGame(const TestCa& ca, Options options);
  explicit FakeGame(const TestCa& ca) : FakeGame(ca, Options{}) {}
  ~FakeGame();
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // The statistics answer {"gameMode":"CLASSIC","gameTime":t,...}; none answers 404.
  void set_game_time(std::optional<double> seconds);
  // A raw statistics body (status 200), in place of the scripted one.
  void set_stats_body(std::optional<std::string> body);
  void add_event(json::Json event);
  void set_active_player(std::optional<std::string> riot_id);
  void set_players(json::Json players);
  // Every answer waits until the game stops (or stalling is turned off for new requests).
  void set_stalled(bool stalled);

  std::vector<net::ServerRequest> requests() const;
  // Closes the listener and open connections; idempotent.
  void stop();

 private:
  runtime::Task<net::ServerResponse> answer(net::ServerRequest request);

  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex m_;
  std::optional<double> game_time_;
  std::optional<std::string> stats_body_;
  json::Json events_ = json::Json::array();
  std::optional<std::string> active_player_;
  json::Json players_ = json::Json::array();
  bool stalled_ = false;
  std::vector<net::ServerRequest> recorded_;
  std::unique_ptr<net::HttpServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tvl::test
