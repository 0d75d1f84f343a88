// One scripted ranked game through every task a game's recording goes through, as the program runs
// them: the live-game recorder rounds, and beside them on the same loop the post-game task, the
// clip upload round and the recording upload task, all on the virtual clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "state/app.hpp"
#include "tasks/clip_upload.hpp"
#include "tasks/live_recorder.hpp"
#include "tasks/post_game.hpp"
#include "tasks/recording_upload.hpp"
#include "log/log.hpp"
#include "recordings/manifest.hpp"
#include "recordings/store.hpp"
#include "support/fake_processes.hpp"
#include "support/ranked_game_rig.hpp"

namespace tvl::tasks {
namespace {

using state::Settings;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kEndToEndGame = 77;

// The ranked-game rig with the game's process in the process table, the site's replay job done,
// its decoded moments, the clip and recording routes, and a TLS storage host for both uploads.
struct EndToEndRig : test::RankedGameRig {
  test::FakePeer storage{test::tls_peer(bench.ca)};
  std::shared_ptr<test::FakeProcesses> processes = std::make_shared<test::FakeProcesses>();

  EndToEndRig() {
    auto& app = *rig.app;
    app.api = std::make_shared<api::Api>(std::vector<std::string>{rig.site.url()}, app.auth, rig.loop.clock,
                                         net::Trust::system_plus(bench.ca.root_pem));
    app.processes = processes;
    app.settings.with([](Settings& s) { s.deleteAfterUpload = false; });
    rig.store_token();
    rig.site.route("POST", "/api/desktop/diagnostics", test::answer(200));

    sync::Job job;
    job.game.game_id = kEndToEndGame;
    job.game.platform_id = "BR1";
    job.state = sync::state::Done{"https://site/m"};
    app.sync_state.state.jobs.push_back(std::move(job));
    rig.site.route("GET", "/api/desktop/moments",
                   test::json_route(R"({"state":"ready","moments":[{"id":"a","kind":"kill","startS":20,"endS":21},)"
                                   R"({"id":"b","kind":"death","startS":50,"endS":51}]})"));

    // Every clip registration gets its own server id; the signed storage address differs in its
    // query only.
    test::FakePeer::Route slot;
    slot.respond = [url = storage.url()](const net::ServerRequest& q) {
      auto body = nlohmann::json::parse(q.body);
      auto id = "srv-" + std::to_string(static_cast<int>(body["startS"].get<double>()));
      return net::ServerResponse{
          200, {{"content-type", "application/json"}},
          nlohmann::json{{"clipId", id}, {"uploadUrl", url + "/desktop-clips/clip.mp4?X-Amz-Signature=" + id}}.dump()};
    };
    rig.site.route("POST", "/api/desktop/clips", slot);
    rig.site.route("POST", "/api/desktop/clips/complete", test::FakePeer::Route{});
    storage.route("PUT", "/desktop-clips/clip.mp4", test::FakePeer::Route{});

    rig.site.route("POST", "/api/desktop/recordings", test::json_route(R"({"recordingId":"ab12","parts":[]})"));
    storage.route("PUT", "/desktop-recordings/ab12/part.mp4", test::FakePeer::Route{});
  }

  // One route pair per part of the saved recording; the site confirms the whole with the last.
  void serve_parts(const recordings::GameRecording& r) {
    for (std::size_t i = 0; i < r.segments.size(); ++i) {
      auto n = std::to_string(recordings::segment_number(r.segments[i].path).value_or(0));
      rig.site.route("POST", "/api/desktop/recordings/ab12/parts/" + n + "/url",
                     test::json_route(R"({"url":")" + storage.url() + "/desktop-recordings/ab12/part.mp4?X-Amz-Signature=p" + n +
                                     R"("})"));
      rig.site.route("POST", "/api/desktop/recordings/ab12/parts/" + n + "/complete",
                     test::json_route(i + 1 == r.segments.size() ? R"({"confirmed":true})" : R"({"confirmed":false})"));
    }
  }

  std::size_t uploads_seen() const {
    return rig.site.requests_to("/api/desktop/clips").size() + rig.site.requests_to("/api/desktop/recordings").size() +
           storage.requests().size();
  }
};

TEST(RankedGameEndToEnd, RecordedThenClippedAndUploadedOnceTheGameIsGone) {
  EndToEndRig g;
  log::Capture log;
  auto& loop = g.rig.loop;
  loop.spawn(clip_upload_round(app::clip_round_peers(g.rig.shell, g.rig.app, g.bench.system)));
  loop.spawn(upload_recordings(app::recording_upload_peers(g.rig.app)));
  loop.spawn(post_game_recording(app::post_game_peers(g.rig.shell, g.rig.app)));

  g.processes->add(31, "League of Legends.exe");
  g.enter_game(kEndToEndGame);
  g.play(25);
  g.start_game_clock();
  g.play(30);
  g.member_kill(25);
  g.play(45);
  g.end_game_event();
  g.round();
  g.settle();
  g.leave("EndOfGame");
  g.play(40);  // the game's process lingers on the end screen

  ASSERT_EQ(log.named("recorder armed").size(), 1u);
  ASSERT_EQ(log.named("capture started").size(), 1u);
  auto checkpoints = log.named("recording checkpoint");
  ASSERT_GE(checkpoints.size(), 2u);
  for (const auto& c : checkpoints) EXPECT_EQ(std::stoll(*c.field("at")) % kCheckpointEveryS, 0) << *c.field("at");
  auto stopped = log.named("recorder stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].field("reason"), "game over");
  EXPECT_EQ(g.uploads_seen(), 0u) << "nothing goes while the game's process runs";

  auto saved = recordings::load_recording(g.folder(kEndToEndGame));
  ASSERT_TRUE(saved);
  ASSERT_FALSE(saved->segments.empty());
  g.serve_parts(*saved);

  // The game's process is gone: the tasks take the recording from here.
  g.processes->table.clear();
  auto done = [&] {
    auto r = recordings::load_recording(g.folder(kEndToEndGame));
    return r && !r->awaiting_moments && r->footage_confirmed && !r->clips.empty() &&
           std::ranges::all_of(r->clips, [](const recordings::Clip& c) { return c.uploaded; }) &&
           g.rig.app->status.get().work_count == 0;
  };
  for (int i = 0; i < 900 && !done(); ++i) g.round();
  ASSERT_TRUE(done()) << log.text();

  EXPECT_EQ(g.rig.site.requests_to("/api/desktop/moments").at(0).query, "match=BR1_77");
  EXPECT_EQ(log.named("cutting the decoded moments").size(), 1u);
  auto r = recordings::load_recording(g.folder(kEndToEndGame)).value();
  std::set<std::string> registered, confirmed;
  for (const auto& c : r.clips) registered.insert(c.server_id.value_or(""));
  for (const auto& c : g.rig.site.requests_to("/api/desktop/clips/complete"))
    confirmed.insert(nlohmann::json::parse(c.body)["clipId"].get<std::string>());
  EXPECT_EQ(confirmed, registered);

  std::size_t clip_puts = 0, part_puts = 0;
  for (const auto& p : g.storage.requests()) {
    EXPECT_EQ(p.request.method, "PUT");
    EXPECT_FALSE(p.request.header("authorization")) << p.request.path;
    clip_puts += p.request.path == "/desktop-clips/clip.mp4";
    part_puts += p.request.path == "/desktop-recordings/ab12/part.mp4";
  }
  EXPECT_GE(clip_puts, r.clips.size());
  EXPECT_EQ(part_puts, saved->segments.size());
  EXPECT_EQ(g.rig.site.requests_to("/api/desktop/recordings/ab12/parts/" +
                                   std::to_string(recordings::segment_number(saved->segments.back().path).value_or(0)) + "/complete")
                .size(),
            1u);

  g.play(30);  // one more clip round: nothing left to send
  auto status = g.rig.app->status.get();
  EXPECT_EQ(status.work_count, 0u);
  EXPECT_EQ(status.clipsSent, status.clipsTotal);
}

}  // namespace
}  // namespace tvl::tasks
