// tvl_fake_peers: a fake League client and a fake game on 127.0.0.1 for running tovrel_app (or a
// page test) against them by hand. Prints the environment the program needs, then serves until
// interrupted.
//
//   tvl_fake_peers [--dir DIR] [--game-port N] [--phase PHASE] [--game-time SECONDS]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_game.hpp"
#include "support/fake_league_client.hpp"
#include "support/test_ca.hpp"

namespace fs = std::filesystem;
using namespace tvl;

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "tvl-fake-peers";
  std::uint16_t game_port = 2999;
  std::string phase = "Lobby";
  std::optional<double> game_time;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--dir") dir = value;
    else if (key == "--game-port") game_port = static_cast<std::uint16_t>(std::stoi(value));
    else if (key == "--phase") phase = value;
    else if (key == "--game-time") game_time = std::stod(value);
    else {
      std::cerr << "unknown option " << key << "\n";
      return 2;
    }
  }

  // Blocked before any server thread starts, so every thread leaves them to sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fs::create_directories(dir);
  auto ca = test::TestCa::make();
  const auto ca_file = dir / "local-ca.pem";
  std::ofstream(ca_file) << ca.root_pem;
  const auto install = dir / "League of Legends";
  test::FakeLeagueClient league(ca, install);
  league.set_phase(phase);
  league.set_summoner(json::Json{{"puuid", "fake-puuid"}, {"gameName", "Fake"}, {"tagLine", "BR1"}});
  test::FakeGame game(ca, {.port = game_port});
  game.set_game_time(game_time);
  game.set_active_player("Fake#BR1");
  game.set_players(json::Json::array({{{"riotIdGameName", "Fake"}, {"championName", "Ahri"}}}));

  std::cout << "TVL_LOCAL_CA_FILE=" << ca_file.string() << "\n"
            << "VARDEN_LOL_DIR=" << install.string() << "\n"
            << "league client: " << league.base() << "\n"
            << "game: " << game.base() << "\n"
            << std::flush;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
