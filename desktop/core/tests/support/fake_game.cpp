#include "support/fake_game.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "support/fake_league_client.hpp"

namespace tvl::test {

namespace asio = boost::asio;

FakeGame::FakeGame(const TestCa& ca, Options options) : work_(ctx_.get_executor()) {
  net::HttpServer::Options o;
  o.port = options.port;
  o.tls = ca.leaf;
  auto server = net::HttpServer::start(ctx_.get_executor(), std::move(o),
                                       [this](net::ServerRequest r) { return answer(std::move(r)); });
  if (!server) throw std::runtime_error("fake game: " + server.error());
  server_ = std::move(*server);
  port_ = server_->port();
  // The game's server thread: runs every connection until the destructor stops it.
  thread_ = std::thread([this] { ctx_.run(); });
}

FakeGame::~FakeGame() {
  stop();
  work_.reset();
  ctx_.stop();
  thread_.join();
  server_.reset();
}

void FakeGame::stop() { server_->stop(); }

void FakeGame::set_game_time(std::optional<double> seconds) {
  std::lock_guard lk(m_);
  game_time_ = seconds;
}
void FakeGame::set_stats_body(std::optional<std::string> body) {
  std::lock_guard lk(m_);
  stats_body_ = std::move(body);
}
void FakeGame::add_event(json::Json event) {
  std::lock_guard lk(m_);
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
void FakeGame::set_stalled(bool stalled) {
  std::lock_guard lk(m_);
  stalled_ = stalled;
}

std::vector<net::ServerRequest> FakeGame::requests() const {
  std::lock_guard lk(m_);
  return recorded_;
}

runtime::Task<net::ServerResponse> FakeGame::answer(net::ServerRequest request) {
  bool stalled;
  net::ServerResponse out{404, {}, R"({"errorCode":"RESOURCE_NOT_FOUND"})", {}};
  {
    std::lock_guard lk(m_);
    recorded_.push_back(request);
    stalled = stalled_;
    const auto& p = request.path;
    if (p == "/liveclientdata/gamestats") {
      if (stats_body_)
        out = {200, {{"content-type", "application/json"}}, *stats_body_, {}};
      else if (game_time_)
        out = json_answer({{"gameMode", "CLASSIC"}, {"gameTime", *game_time_}, {"mapName", "Map11"},
                           {"mapNumber", 11}, {"mapTerrain", "Default"}});
    } else if (p == "/liveclientdata/eventdata" && game_time_) {
      out = json_answer({{"Events", events_}});
    } else if (p == "/liveclientdata/activeplayername" && active_player_) {
      out = json_answer(*active_player_);
    } else if (p == "/liveclientdata/playerlist" && game_time_) {
      out = json_answer(players_);
    } else if (p == "/liveclientdata/allgamedata" && game_time_) {
      out = json_answer({{"gameData", {{"gameMode", "CLASSIC"}, {"gameTime", *game_time_}}},
                         {"activePlayer", {{"riotId", active_player_.value_or("")}}},
                         {"allPlayers", players_}, {"events", {{"Events", events_}}}});
    }
  }
  if (stalled) {
    // Ends only when the server stops, which cancels this wait.
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  }
  co_return out;
}

}  // namespace tvl::test
