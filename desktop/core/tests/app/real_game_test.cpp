// A recorded game through the real program: tovrel_app against the fake League client, the fake
// game on the Live Client's own port, the fake site (with its auth service and storage) and the
// stand-in game window on a private X server, recording through the CPU stand-in. Each test runs
// itself again inside a network of its own (where the machine allows one) and a private session
// bus whose keyring holds the member's refresh token; it waits on log lines, files and the
// site's requests, never for a fixed time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "auth/token_store.hpp"
#include "json/json.hpp"
#include "platform/factories.hpp"
#include "recordings/footage.hpp"
#include "recordings/store.hpp"
#include "support/fake_game.hpp"
#include "support/fake_league_client.hpp"
#include "support/fake_peer.hpp"
#include "support/ffprobe.hpp"
#include "support/process.hpp"
#include "support/real_app.hpp"
#include "support/test_ca.hpp"
#include "support/watchdog.hpp"
#include "support/xvfb.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kInnerFlag = "TVL_REAL_GAME_FOLDER";
constexpr std::uint16_t kLiveClientPort = 2999;
constexpr const char* kRefreshToken = "refresh-token-of-the-journey-0001";
// The outer run's bound; every wait inside stays well within it.
constexpr auto kInnerLimit = 280s;
constexpr auto kStartLimit = 30s;
constexpr auto kGameLimit = 60s;
// From the game's end to the last upload: the post-game task runs a minute after the start and
// then every minute, the uploads every 20 and 30 s.
constexpr auto kAfterGameLimit = 200s;
// Whole segments: the program records 20 s each at 30 frames a second. A segment's video lasts
// its wall-clock span within a frame (its last write may fall inside its last slot), and its
// timeline may run ahead of the clock under scheduling contention (a frame never goes before the
// first free slot): 1 to 2 % measured on a busy machine. On a machine loaded by parallel builds
// the capture can stall for a second or more (its frame rate then falls, see the capture bench),
// so a segment may close that much late, and the next one open that much after it.
constexpr double kSegmentS = 20;
constexpr double kFrameS = 1.0 / 30;
constexpr double kAheadShare = 0.05;
constexpr std::int64_t kStallMs = 3'000;

net::ServerResponse json_reply(const json::Json& value) {
  return {200, {{"content-type", "application/json"}}, json::write_compact(value), {}};
}

test::FakePeer::Route responder(std::function<net::ServerResponse(const net::ServerRequest&)> f) {
  test::FakePeer::Route r;
  r.respond = std::move(f);
  return r;
}

// The site with its storage on one TLS peer, and its auth service (which the program reaches
// with the system's roots only) on a plain one: it signs the member in, takes the game's end, its
// replay, its clips and its recording in parts, and confirms the recording once every part the
// manifest lists has arrived.
class FakeSite {
 public:
  FakeSite(const test::TestCa& ca, std::int64_t game) : peer_(test::FakePeer::Options{.tls = ca.leaf}) {
    const auto url = peer_.url();
    const auto match = "BR1_" + std::to_string(game);
    auth_.route("POST", "/auth/v1/token",
                responder([](const net::ServerRequest&) {
                  return json_reply({{"access_token", "access-token-of-the-journey-0001"},
                                     {"refresh_token", kRefreshToken},
                                     {"expires_in", 3600},
                                     {"user", {{"id", "user-1"}}}});
                }));
    peer_.route("GET", "/api/desktop/me", responder([](const net::ServerRequest&) {
                  return json_reply({{"riotId", "Ana#BR1"}, {"platform", "BR1"}});
                }));
    peer_.route("GET", "/api/desktop/home",
                responder([](const net::ServerRequest&) { return json_reply({{"matches", json::Json::array()}}); }));
    peer_.route("POST", "/api/desktop/game-ended",
                responder([](const net::ServerRequest&) { return json_reply({{"state", "stored"}}); }));
    const auto replay = "/desktop-replays/" + match + ".rofl";
    peer_.route("POST", "/api/desktop/replays", responder([url, replay](const net::ServerRequest&) {
                  return json_reply({{"state", "upload"}, {"uploadUrl", url + replay + "?X-Amz-Signature=r"}});
                }));
    peer_.route("PUT", replay, test::FakePeer::Route{});
    peer_.route("POST", "/api/desktop/replays/complete", responder([match](const net::ServerRequest&) {
                  return json_reply({{"matchUrl", "https://site.test/match/" + match}});
                }));

    // Every clip gets its own server id; the signed storage address differs in its query only.
    peer_.route("POST", "/api/desktop/clips", responder([this, url](const net::ServerRequest&) {
                  auto id = "srv-" + std::to_string(++clips_);
                  return json_reply({{"clipId", id}, {"uploadUrl", url + "/desktop-clips/clip.mp4?X-Amz-Signature=" + id}});
                }));
    peer_.route("POST", "/api/desktop/clips/complete", test::FakePeer::Route{});
    peer_.route("PUT", "/desktop-clips/clip.mp4", test::FakePeer::Route{});

    peer_.route("POST", "/api/desktop/recordings", responder([this](const net::ServerRequest& q) {
                  auto manifest = json::parse(q.body);
                  std::lock_guard lock(m_);
                  listed_.clear();
                  if (manifest && manifest->contains("segments"))
                    for (const auto& s : (*manifest)["segments"]) listed_.insert(s["index"].get<std::uint32_t>());
                  return json_reply({{"recordingId", "ab12"}, {"parts", json::Json::array()}});
                }));
    for (std::uint32_t n = 1; n <= kMostParts; ++n) {
      const auto part = "/api/desktop/recordings/ab12/parts/" + std::to_string(n);
      peer_.route("POST", part + "/url", responder([url, n](const net::ServerRequest&) {
                    return json_reply({{"url", url + "/desktop-recordings/ab12/part.mp4?X-Amz-Signature=p" + std::to_string(n)}});
                  }));
      peer_.route("POST", part + "/complete", responder([this, n](const net::ServerRequest&) {
                    std::lock_guard lock(m_);
                    arrived_.insert(n);
                    bool all = !listed_.empty();
                    for (auto i : listed_) all = all && arrived_.contains(i);
                    if (all) confirmed_ = true;
                    return json_reply({{"confirmed", all}});
                  }));
    }
    peer_.route("PUT", "/desktop-recordings/ab12/part.mp4", test::FakePeer::Route{});
  }

  std::string url() const { return peer_.url(); }
  std::string auth_url() const { return auth_.url(); }
  bool signed_in() const { return !auth_.requests_to("/auth/v1/token").empty(); }
  bool recording_confirmed() const {
    std::lock_guard lock(m_);
    return confirmed_;
  }
  std::size_t parts_listed() const {
    std::lock_guard lock(m_);
    return listed_.size();
  }
  // The clip ids the site was told were stored.
  std::set<std::string> clips_completed() const {
    std::set<std::string> out;
    for (const auto& r : peer_.requests_to("/api/desktop/clips/complete"))
      if (auto j = json::parse(r.body); j && j->contains("clipId")) out.insert((*j)["clipId"].get<std::string>());
    return out;
  }
  std::vector<test::FakePeer::Recorded> requests() const { return peer_.requests(); }

 private:
  static constexpr std::uint32_t kMostParts = 12;
  test::FakePeer peer_;
  test::FakePeer auth_;
  std::atomic<int> clips_{0};
  mutable std::mutex m_;  // guards the three below
  std::set<std::uint32_t> listed_, arrived_;
  bool confirmed_ = false;
};

// The game on the Live Client's port: in a network of our own it is free at once; beside other
// runs it may be taken for a while.
std::unique_ptr<test::FakeGame> game_on_live_port(const test::TestCa& ca) {
  std::unique_ptr<test::FakeGame> game;
  test::eventually(
      [&] {
        try {
          game = std::make_unique<test::FakeGame>(ca, test::FakeGame::Options{.port = kLiveClientPort});
        } catch (const std::exception&) {
        }
        return game != nullptr;
      },
      kStartLimit);
  return game;
}

// The keyring of the inner run's session bus, unlocked, with the member's refresh token in it.
bool keep_refresh_token() {
  if (!test::start_unlocked_keyring()) return false;
  auth::CredentialTokenStore store(platform::make_credential_store());
  return store.token_save(kRefreshToken).has_value();
}

// Everything one run of the program meets: the folders of the outer run, the fakes, the X server
// with the game window, and the program itself.
struct RealGame {
  std::int64_t game_id;
  fs::path folder;  // HOME, XDG folders and everything else of this run
  test::TestCa ca = test::TestCa::make();
  test::GameDisplay x;
  test::FakeLeagueClient league{ca, folder / "League of Legends"};
  std::unique_ptr<test::FakeGame> game = game_on_live_port(ca);
  FakeSite site{ca, game_id};
  std::unique_ptr<test::Child> app;
  std::string output;  // everything the program wrote so far (drained, so it never blocks on a pipe)

  RealGame(std::int64_t id, fs::path f) : game_id(id), folder(std::move(f)) {
    std::ofstream(folder / "local-ca.pem") << ca.root_pem;
    // Sent clips stay on the disk; the footage goes once the site holds it (no setting keeps it).
    fs::create_directories(data());
    std::ofstream(data() / "settings.json") << R"({"deleteAfterUpload": false})";
    league.set_phase("Lobby");
    league.set_summoner(json::Json{{"puuid", "puuid-ana"}, {"gameName", "Ana"}, {"tagLine", "BR1"}});
    league.set_replay(game_id, "BR1", json::Json{{"state", "download"}});
    league.set_replays_folder(folder / "Replays");
    game->set_game_time(std::nullopt);
    game->set_active_player("Ana#BR1");
    game->set_players(json::Json::array({json::Json{{"riotIdGameName", "Ana"}, {"championName", "Ahri"}},
                                         json::Json{{"riotIdGameName", "Bob"}, {"championName", "Zed"}}}));
  }
  ~RealGame() {
    stop_app();
    game->stop();
    league.stop();
  }

  fs::path data() const { return folder / "data" / "ai.quellfor.desktop"; }
  fs::path recording() const { return data() / "recordings" / std::to_string(game_id); }
  std::string log() const { return test::TempDir::read(data() / "logs" / "tovrel-app.log"); }

  // Hidden, or with its main window shown (its bridge then answers the test's calls).
  void start_app(bool shown = false) {
    std::map<std::string, std::string> env{{"DISPLAY", x.xvfb.display()},
                                           {"TVL_CAPTURE_STANDIN", "1"},
                                           {"TVL_LOCAL_CA_FILE", (folder / "local-ca.pem").string()},
                                           {"TVL_SITE_CA_FILE", (folder / "local-ca.pem").string()},
                                           {"TVL_SITE_URL", site.url()},
                                           {"TVL_SUPABASE_URL", site.auth_url()},
                                           {"TVL_SUPABASE_PUBLISHABLE_KEY", "sb_publishable_journey"},
                                           {"TVL_UPDATE_ENDPOINTS", "https://127.0.0.1:9/manifest.json"},
                                           {"TVL_LOG", "info"},
                                           {"VARDEN_LOL_DIR", (folder / "League of Legends").string()}};
    output.clear();
    app = std::make_unique<test::Child>(TVL_APP_BINARY, shown ? std::vector<std::string>{} : std::vector<std::string>{"--hidden"},
                                        env);
  }
  void stop_app() {
    if (!app) return;
    app->signal(SIGTERM);
    app->wait(20s);
    output = app->output();
    app.reset();
  }
  // Waits until `check` holds, draining the program's output meanwhile.
  bool until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    return test::eventually(
        [&] {
          if (app) output = app->output();
          return check();
        },
        limit);
  }
  bool logged(const std::string& line, int times = 1) {
    return until([&] { return test::occurrences(log(), line) >= times; }, kGameLimit);
  }

  // The member's refresh token goes into the keyring; the program starts, signed in with it and
  // offered video by the stand-in; the ranked game starts and its capture runs.
  testing::AssertionResult start_and_capture(bool shown = false) {
    if (!x.ready()) return testing::AssertionFailure() << "no X server with the game window";
    if (!keep_refresh_token()) return testing::AssertionFailure() << "no keyring";
    start_app(shown);
    if (!logged("started version="))
      return testing::AssertionFailure() << "not started (" << app->wait(0ms).value_or(-2) << ")\n" << output;
    if (!until([&] { return site.signed_in(); }, kStartLimit))
      return testing::AssertionFailure() << "not signed in\n" << log();
    if (!logged("CPU (libx264)")) return testing::AssertionFailure() << "no stand-in\n" << log();
    start_game();
    if (!logged("capture started")) return testing::AssertionFailure() << "no capture\n" << log();
    return testing::AssertionSuccess();
  }

  // The client shows the game in progress and the game's clock runs from 0.
  void start_game() {
    league.set_session(json::Json{{"gameData", {{"gameId", game_id}, {"queue", {{"id", 420}}}}}});
    league.set_phase("InProgress");
    game->start_game_clock();
  }
  // A kill by the member at game second `t`, once the game has got there.
  bool member_kill_at(double t) {
    if (!until([&] { return game->game_time().value_or(0) >= t; }, kGameLimit)) return false;
    game->add_event(json::Json{{"EventName", "ChampionKill"},
                               {"EventTime", t},
                               {"KillerName", "Ana"},
                               {"VictimName", "Bob"},
                               {"Assisters", json::Json::array()}});
    return true;
  }
  // The game's own "GameEnd" at game second `t`, once the game has got there.
  bool end_game_at(double t) {
    if (!until([&] { return game->game_time().value_or(0) >= t; }, kGameLimit)) return false;
    game->add_event(json::Json{{"EventName", "GameEnd"}, {"EventTime", t}, {"Result", "Win"}});
    return true;
  }
  // The client shows the end of the game, with the game in its match history.
  void leave_game() {
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    league.set_matches({json::Json{{"gameId", game_id},
                                   {"queueId", 420},
                                   {"platformId", "BR1"},
                                   {"gameCreation", now_ms - 60'000},
                                   {"gameDuration", 60},
                                   {"gameType", "MATCHED_GAME"},
                                   {"gameVersion", "14.23.1.2"}}});
    league.set_session(std::nullopt);
    league.set_phase("EndOfGame");
    game->set_game_time(std::nullopt);
  }

  std::optional<recordings::GameRecording> index() const { return recordings::load_recording(recording()); }
  std::vector<fs::path> segment_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(recording(), ec), end; !ec && it != end; it.increment(ec))
      if (recordings::segment_index(it->path())) out.push_back(it->path());
    return out;
  }
};

// Runs `test` again inside, with a folder of its own; the outer part of a journey.
void run_journey(const std::string& test) {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/Xvfb"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
  test::TempDir dir;
  test::make_private_folders(dir);
  auto env = test::isolated_env(dir);
  env.erase("DBUS_SESSION_BUS_ADDRESS");  // the inner run's own bus
  env[kInnerFlag] = dir.path().string();
  auto run = test::run_inner(test, env, kInnerLimit);
  ASSERT_EQ(run.code, 0) << (run.own_network ? "" : "(beside other runs, no network of its own)\n") << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(RealGameRecorded, RankedGameRecordedClippedAndUploaded) {
  auto inner = test::inner_run_flag(kInnerFlag);
  if (!inner) return run_journey("RealGameRecorded.RankedGameRecordedClippedAndUploaded");
  RealGame g(5151, *inner);
  ASSERT_TRUE(g.start_and_capture());
  EXPECT_NE(g.log().find("path=gpu"), std::string::npos);
  const auto started = std::chrono::system_clock::now();
  ASSERT_TRUE(g.member_kill_at(5));
  ASSERT_TRUE(g.member_kill_at(15));
  ASSERT_TRUE(g.end_game_at(26));
  const auto ended = std::chrono::system_clock::now();
  ASSERT_TRUE(g.logged("recorder stopped")) << g.log() << "\n--- program output ---\n" << g.output;
  ASSERT_TRUE(g.logged("recording kept for its moments")) << g.log() << "\n--- program output ---\n" << g.output;
  g.leave_game();

  // The footage as the game left it: H.264 segments that tile the recording, from the game's
  // start to its end.
  auto kept = g.index();
  ASSERT_TRUE(kept);
  ASSERT_GE(kept->segments.size(), 2u);
  double files_s = 0;
  for (std::size_t i = 0; i < kept->segments.size(); ++i) {
    const auto& s = kept->segments[i];
    auto facts = test::probe_video(s.path);
    ASSERT_TRUE(facts) << s.path;
    EXPECT_EQ(facts->codec, "h264");
    const double span_s = (s.end_ms - s.start_ms) / 1000.0;
    EXPECT_LE(span_s, kSegmentS + kStallMs / 1000.0) << s.path;
    EXPECT_GE(facts->duration_s, span_s - kFrameS) << s.path;
    EXPECT_LE(facts->duration_s, span_s * (1 + kAheadShare) + 2 * kFrameS) << s.path;
    // Each segment takes over from the one before without a hole.
    if (i > 0) {
      EXPECT_GE(s.start_ms, kept->segments[i - 1].end_ms) << s.path;
      EXPECT_LT(s.start_ms - kept->segments[i - 1].end_ms, kStallMs) << s.path;
    }
    files_s += facts->duration_s;
  }
  const auto first_ms = kept->segments.front().start_ms, last_ms = kept->segments.back().end_ms;
  EXPECT_GE(files_s + kept->segments.size() * kStallMs / 1000.0, (last_ms - first_ms) / 1000.0);
  EXPECT_LE(files_s, (last_ms - first_ms) / 1000.0 * (1 + kAheadShare) + 2 * kFrameS * kept->segments.size());
  auto wall_ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_LE(first_ms, wall_ms(started) + kStallMs);  // the capture ran before the first check
  EXPECT_GE(last_ms, wall_ms(ended));
  ASSERT_EQ(kept->moments.size(), 2u);
  for (const auto& m : kept->moments) EXPECT_EQ(m.kind, "kill");

  // Clips cut and uploaded (and kept, as the settings say), the recording sent in full, then its
  // footage gone from the disk and from the index (the files go first, the index is saved after).
  ASSERT_TRUE(g.until(
      [&] {
        auto r = g.index();
        return r && !r->awaiting_moments && r->footage_confirmed && !r->clips.empty() &&
               std::ranges::all_of(r->clips, [](const recordings::Clip& c) { return c.uploaded; }) &&
               r->segments.empty() && g.segment_files().empty();
      },
      kAfterGameLimit))
      << g.log() << "\n--- program output ---\n" << g.output;
  // The footage went because the site held it: dropped at the confirmation when the clips were
  // already sent, else by the next sweep (which logs it); the budget never took it.
  auto done = g.index().value();
  EXPECT_EQ(done.cut_from.size(), kept->segments.size())
      << test::TempDir::read(g.recording() / recordings::kIndexFile) << "\n" << g.log();
  EXPECT_EQ(test::occurrences(g.log(), "footage deleted for the disk budget"), 0);
  EXPECT_TRUE(g.site.recording_confirmed());
  EXPECT_EQ(g.site.parts_listed(), kept->segments.size());
  std::set<std::string> server_ids;
  for (const auto& c : done.clips) server_ids.insert(c.server_id.value_or(""));
  EXPECT_EQ(g.site.clips_completed(), server_ids);
  for (const auto& c : done.clips) EXPECT_TRUE(fs::is_regular_file(c.path)) << c.path;
  EXPECT_LE(test::occurrences(g.log(), "footage deleted: the server holds the full recording and every clip"), 1);
  EXPECT_EQ(test::occurrences(g.log(), "recorder stopped"), 1);
  for (const auto& r : g.site.requests()) EXPECT_TRUE(r.complete) << r.request.method << " " << r.request.path;
}

TEST(RealGameKilled, RecordingOfAKilledProgramIsRecoveredFromItsFiles) {
  auto inner = test::inner_run_flag(kInnerFlag);
  if (!inner) return run_journey("RealGameKilled.RecordingOfAKilledProgramIsRecoveredFromItsFiles");
  RealGame g(5252, *inner);
  ASSERT_TRUE(g.start_and_capture());
  ASSERT_TRUE(g.member_kill_at(5));
  // A whole segment closed and the next one half written.
  ASSERT_TRUE(g.logged("segment closed game_id=5252 seg=1")) << g.log() << "\n--- program output ---\n" << g.output;
  ASSERT_TRUE(g.until([&] { return g.game->game_time().value_or(0) >= 30; }, kGameLimit));
  g.app->signal(SIGKILL);
  g.app->wait(10s);
  g.app.reset();
  const int closed = test::occurrences(g.log(), "segment closed game_id=5252");
  const auto files_before = g.segment_files().size();
  g.leave_game();
  g.league.set_phase("Lobby");

  g.start_app();
  ASSERT_TRUE(g.logged("interrupted recording recovered from its files game_id=5252")) << g.log() << "\n--- program output ---\n" << g.output;
  auto r = g.index();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->recording);
  EXPECT_GE(r->segments.size(), static_cast<std::size_t>(closed));
  EXPECT_GE(r->segments.size() + 2, files_before);  // at most the unfinished one and the one opened ahead
  for (const auto& s : r->segments) {
    EXPECT_TRUE(recordings::mp4_complete(s.path)) << s.path;
    auto facts = test::probe_video(s.path);
    ASSERT_TRUE(facts) << s.path;
    EXPECT_EQ(facts->codec, "h264");
  }
  // No incomplete file is left beside the listed ones.
  for (const auto& f : g.segment_files()) {
    EXPECT_TRUE(std::ranges::any_of(r->segments, [&](const recordings::Segment& s) {
      return recordings::same_file_name(s.path, f);
    })) << f;
  }
}

// The X server stops answering mid-game (SIGSTOP, as a display server that hangs) and the game
// ends before it answers again: the capture gives up within seconds and says so once, every bridge
// call answers within 2 s all along, and the recording is finished, not left recording, while the
// display is still stopped.
TEST(RealGameFrozenDisplay, AStoppedDisplayFreezesNothingAndTheGameIsFinished) {
  auto inner = test::inner_run_flag(kInnerFlag);
  if (!inner) return run_journey("RealGameFrozenDisplay.AStoppedDisplayFreezesNothingAndTheGameIsFinished");
  RealGame g(5353, *inner);
  ASSERT_TRUE(g.start_and_capture(true));
  std::optional<test::WindowAddress> window;
  ASSERT_TRUE(g.until([&] { return (window = test::main_window_address(g.output)).has_value(); }, kStartLimit));
  ASSERT_TRUE(g.member_kill_at(3));
  ASSERT_TRUE(g.logged("encoder in use")) << g.log();

  const pid_t server = g.x.xvfb.pid();
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  std::atomic<bool> done{false};
  test::Watchdog resume([&] { return done.load(); }, [server] { ::kill(server, SIGCONT); }, kGameLimit * 2);
  constexpr auto kAnswerLimit = 2s;
  std::chrono::steady_clock::duration slowest{};
  std::size_t unanswered = 0;
  // A bridge call at every look, until `check` holds.
  auto calling_until = [&](const std::function<bool()>& check) {
    return g.until(
        [&] {
          const auto began = std::chrono::steady_clock::now();
          if (!test::bridge_call(*window, "view", 2 * kAnswerLimit)) ++unanswered;
          slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
          return check();
        },
        kGameLimit);
  };
  EXPECT_TRUE(calling_until([&] { return test::occurrences(g.log(), "display not answering") >= 1; })) << g.log();
  const double end_s = g.game->game_time().value_or(0) + 1;
  EXPECT_TRUE(calling_until([&] { return g.game->game_time().value_or(0) >= end_s; }));
  g.game->add_event(json::Json{{"EventName", "GameEnd"}, {"EventTime", end_s}, {"Result", "Win"}});
  EXPECT_TRUE(calling_until([&] { return test::occurrences(g.log(), "recording kept for its moments") >= 1; }))
      << g.log();
  auto kept = g.index();
  done = true;
  EXPECT_FALSE(resume.timed_out());
  EXPECT_EQ(unanswered, 0u);
  EXPECT_LT(slowest, kAnswerLimit);
  EXPECT_EQ(test::occurrences(g.log(), "display not answering"), 1) << g.log();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->recording);
  ASSERT_FALSE(kept->segments.empty());
  for (const auto& s : kept->segments) EXPECT_TRUE(test::probe_video(s.path)) << s.path;
}

// The program asked to stop mid-game (a quit, the session's end): the segment being written is
// finished and listed in the game's index before the process ends, and plays; the index still
// says recording, so the next start finishes the game.
TEST(RealGameStopped, TheOpenSegmentIsListedAndPlaysAfterAStopSignal) {
  auto inner = test::inner_run_flag(kInnerFlag);
  if (!inner) return run_journey("RealGameStopped.TheOpenSegmentIsListedAndPlaysAfterAStopSignal");
  RealGame g(5454, *inner);
  ASSERT_TRUE(g.start_and_capture());
  // Well inside the first 20 s segment, which no checkpoint has listed.
  ASSERT_TRUE(g.until([&] { return g.game->game_time().value_or(0) >= 12; }, kGameLimit));
  const auto asked_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  g.app->signal(SIGTERM);
  ASSERT_TRUE(g.app->wait(kStartLimit)) << g.log();
  g.output = g.app->output();
  g.app.reset();
  EXPECT_EQ(test::occurrences(g.log(), "recording closed at the end game_id=5454"), 1) << g.log();

  auto r = g.index();
  ASSERT_TRUE(r) << g.log();
  EXPECT_TRUE(r->recording);
  ASSERT_FALSE(r->segments.empty()) << g.log();
  for (const auto& s : r->segments) {
    EXPECT_TRUE(recordings::mp4_complete(s.path)) << s.path;
    auto facts = test::probe_video(s.path);
    ASSERT_TRUE(facts) << s.path;
    EXPECT_NEAR(facts->duration_s, (s.end_ms - s.start_ms) / 1000.0, 0.2) << s.path;
  }
  // The footage runs up to the stop, not to the last checkpoint.
  EXPECT_GE(r->segments.back().end_ms, asked_ms - kStallMs);
  for (const auto& f : g.segment_files()) {
    EXPECT_TRUE(std::ranges::any_of(r->segments, [&](const recordings::Segment& s) {
      return recordings::same_file_name(s.path, f);
    })) << f;
  }
}

}  // namespace
}  // namespace tvl
