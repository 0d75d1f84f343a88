// The kalvet probe run against a fake League client on 127.0.0.1, through a client search that
// sees no process (so a client running beside the tests changes nothing), with temp folders for
// the install, the replays, the out folder and the user's home.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "league/locate.hpp"
#include "net/trust.hpp"
#include "probes/kalvet.hpp"
#include "support/case_name.hpp"
#include "support/fake_league_client.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

json::Json game(std::int64_t id, int queue, std::string platform = "BR1", std::string type = "MATCHED_GAME") {
  return {{"gameId", id},     {"queueId", queue},
          {"platformId", platform}, {"gameType", type},
          {"gameCreation", 1'765'000'000'000}, {"gameDuration", 1830}};
}

struct Outcome {
  std::optional<int> code;
  std::string output;  // standard output and standard error together
};

// A port on 127.0.0.1 that is bound but not listening: connections to it are refused, and no
// other server can take it while it is held.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// One fake client in its install folder, and the folders a kalvet run is pointed at.
struct Bench {
  test::TempDir dir;
  test::TestCa ca = test::TestCa::make();
  fs::path install = dir / "League of Legends";
  fs::path replays = dir / "Replays";
  fs::path out = dir / "out" / "run";  // its parent does not exist yet
  test::FakeLeagueClient league{ca, install};
  fs::path lol_dir = install;  // where kalvet looks for the lockfile
  std::optional<RefusingPort> refusing;

  Bench() {
    dir.write("local-ca.pem", ca.root_pem);
    league.set_phase("EndOfGame");
    league.set_replays_folder(replays);
  }

  Outcome kalvet() {
    auto system = std::make_unique<test::FakeSystem>();
    system->environment = {{"TVL_LOCAL_CA_FILE", (dir / "local-ca.pem").string()},
                           {"VARDEN_LOL_DIR", lol_dir.string()},
                           {"HOME", (dir / "home").string()},
                           {"WINEPREFIX", (dir / "wine").string()},
                           {"XDG_DATA_HOME", (dir / "data").string()},
                           {"XDG_CONFIG_HOME", (dir / "config").string()}};
    test::FakeProcesses processes;
    test::FakeRegistry registry;
    platform::PathMap paths(dir / "wine" / "dosdevices");
    league::Locator locator(processes, registry, paths, *system);
    auto root = net::local_peer_root(system->env("TVL_LOCAL_CA_FILE"));
    std::ostringstream output;
    test::Loop loop;
    auto code = loop.run(probes::run_kalvet(locator, root, probes::parse_kalvet_args({"kalvet", out.string(), "60"}),
                                            loop.clock, output, output));
    return {code, output.str()};
  }

  std::vector<std::string> posts() const {
    std::vector<std::string> out;
    for (const auto& r : league.requests())
      if (r.method != "GET") out.push_back(r.method + " " + r.target);
    return out;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Kalvet, CopiesTheNewestRankedReplayAndReports) {
  Bench b;
  const std::string replay("ROFL\0\x01\xff ranked replay", 21);
  b.league.set_matches({game(9001, 450), game(8123, 420), game(7000, 440)});
  b.league.set_replay(8123, "BR1", {{"state", "watch"}, {"downloadProgress", 100}});
  b.dir.write("Replays/BR1-8123.rofl", replay);
  b.dir.write("out/run/BR1_8123.rofl", "left by an earlier run");

  auto run = b.kalvet();
  ASSERT_EQ(run.code, 0) << run.output;
  auto got = lines(run.output);
  ASSERT_EQ(got.size(), 4u) << run.output;
  EXPECT_EQ(got[0], "phase EndOfGame");
  EXPECT_EQ(got[1], "newest ranked: BR1 8123 queue 420");
  EXPECT_EQ(got[2], "claim BR1 8123 21 bytes sha256=34a14eada640033c38f26f72d121a45f7670de92b9033ce55684b13239720dd1");
  const std::string number = R"(([0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?))";
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[3], m,
                               std::regex(R"(\{"posts":\[\],"seconds":)" + number + R"(,"secondsToLocal":)" + number +
                                          R"(,"state":\{"kind":"done","match_url":"local://BR1_8123"\},"uploads":1\})")))
      << got[3];
  // Local after the first cycle, done after the second, which begins a second later.
  const double seconds = std::stod(m[1].str()), to_local = std::stod(m[4].str());
  EXPECT_LE(to_local, seconds);
  EXPECT_GE(seconds, 1.0);

  EXPECT_EQ(test::TempDir::read(b.out / "BR1_8123.rofl"), replay);
  EXPECT_EQ(std::distance(fs::directory_iterator(b.out), fs::directory_iterator()), 1);
  // The replay was already in the client: nothing asked of it that changes its state.
  EXPECT_EQ(b.posts(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(b.dir / "data"));
  EXPECT_FALSE(fs::exists(b.dir / "config"));
}

struct EndCase {
  std::string name;
  std::function<void(Bench&)> script;
  int code;
  std::vector<std::string> lines;  // sorted: standard error is not ordered against standard output
};
using tvl::test::PrintTo;

class KalvetEnds : public testing::TestWithParam<EndCase> {};

TEST_P(KalvetEnds, WithItsCodeAndTexts) {
  const auto& c = GetParam();
  Bench b;
  c.script(b);
  auto run = b.kalvet();
  ASSERT_EQ(run.code, c.code) << run.output;
  auto got = lines(run.output);
  std::ranges::sort(got);
  EXPECT_EQ(got, c.lines) << run.output;
  EXPECT_EQ(b.posts(), std::vector<std::string>{});
  // The out folder is made before connecting and stays empty; nothing lands beside it.
  EXPECT_TRUE(fs::is_empty(b.out));
  EXPECT_EQ(std::distance(fs::directory_iterator(b.dir / "out"), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KalvetEnds,
    testing::Values(
        EndCase{"no lockfile",
                [](Bench& b) {
                  b.league.set_matches({game(1, 420)});
                  b.lol_dir = b.dir / "elsewhere";
                },
                2, {"League client not running"}},
        // A lockfile left behind: every request fails, so no phase and an empty history.
        EndCase{"nothing listening",
                [](Bench& b) {
                  b.refusing.emplace();
                  b.lol_dir = b.dir / "closed";
                  b.dir.write("closed/lockfile",
                              "LeagueClient:1:" + std::to_string(b.refusing->port()) + ":fake-lcu-token:https");
                },
                3, {"no ranked game in the last 20", "phase "}},
        EndCase{"no ranked game",
                [](Bench& b) { b.league.set_matches({game(3, 450), game(2, 400), game(1, 430)}); }, 3,
                {"no ranked game in the last 20", "phase EndOfGame"}},
        // A record whose platform id could name a path is not read, so it is never chosen.
        EndCase{"platform id that leaves the out folder",
                [](Bench& b) {
                  b.league.set_matches({game(77, 420, "../x")});
                  b.league.set_replay(77, "../x", {{"state", "watch"}, {"downloadProgress", 100}});
                  b.dir.write("x-77.rofl", "replay");
                },
                3, {"no ranked game in the last 20", "phase EndOfGame"}},
        EndCase{"ranked queue but a custom game",
                [](Bench& b) { b.league.set_matches({game(5, 440, "EUW1", "CUSTOM_GAME")}); }, 3,
                {"newest ranked game is not a matchmade game", "newest ranked: EUW1 5 queue 440", "phase EndOfGame"}}),
    tvl::test::NameOfCase{});

}  // namespace
}  // namespace tvl
