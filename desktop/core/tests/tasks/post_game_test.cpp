// The post-game task against a fake site, with saved game folders holding real footage: the wait
// rule, the decoded cut with its outcome and report, the work guard and the game gates, and the
// replay hand-off of listed games.
#include "tasks/post_game.hpp"

#include <gtest/gtest.h>

#include "support/app_rig.hpp"
#include "support/footage_rig.hpp"
#include "support/recording_rig.hpp"
#include "tasks/interrupted_recordings.hpp"
#include "capture/outcome.hpp"
#include "files/atomic.hpp"
#include "files/file_mark.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "support/case_name.hpp"

namespace tvl::tasks {
namespace {

using state::Status;

namespace fs = std::filesystem;
using test::answer;

// Drives the post-game task one pass at a time on a fake clock. A test writes a recording into a
// temporary folder, sets the job, site answer or client state that steers the decision, runs a
// pass, and reads the result back from disk, the captured log and the requests the site received.
// The same number names the game folder, the job and, with the platform in front, the site's match
// id.
constexpr std::int64_t kGame = 4242;

// Members are initialised in the order they are declared, so game_dir has to follow
// recordings_dir, and both rely on the base rig being built first.
struct PostGameRig : test::AppRig {
  fs::path recordings_dir = dir.path() / "recordings";
  fs::path game_dir = recordings_dir / std::to_string(kGame);
  PostGamePeers peers = app::post_game_peers(shell, app);
  // Kept across passes of one test, so a later pass sees what an earlier one remembered; the
  // at-rest and report-round checks rely on that.
  PostGameState state;

  // Every test starts signed in and with a site that accepts reports, so a test only has to route
  // the moments answer.
  PostGameRig() {
    store_token();
    site.route("POST", "/api/desktop/diagnostics", answer(200));
  }
  std::int64_t now_ms() { return loop.clock.unix_millis(); }
  // Adds the job in memory only; sync.json is not written here.
  void job(sync::JobState s, std::string platform = "BR1") {
    sync::Job j;
    j.game.game_id = kGame;
    j.game.platform_id = std::move(platform);
    j.state = std::move(s);
    app->sync_state.state.jobs.push_back(std::move(j));
  }
  void moments(int status, std::string body) { site.route("GET", "/api/desktop/moments", answer(status, std::move(body))); }
  // Stores an outcome as a capture leaves it at the end of a game, so a pass has something to send
  // and then to finish. A failed ASSERT leaves only this helper, not the calling test.
  void ended_outcome() {
    capture::CaptureOutcome o;
    o.kind = "recording";
    o.stage = "ended";
    o.armed = true;
    ASSERT_TRUE(capture::edit_outcomes(app->data_dir / capture::kOutcomeFile,
                                       [&](capture::Outbox& b) { capture::record_outcome(b, kGame, now_ms(), o); }));
  }
  // Runs a single pass to its end on the test loop, without the waiting that post_game_recording
  // does between passes.
  void pass() { loop.run(post_game_pass(peers, state)); }
  // Reads the index from disk on each call, so a copy taken before a pass does not show what the
  // pass changed.
  recordings::GameRecording saved() { return recordings::load_recording(game_dir).value(); }
  std::uint64_t work_count() { return app->status.get().work_count; }
};

constexpr const char* kTwoMoments =
    R"({"state":"ready","moments":[{"id":"a","kind":"kill","startS":10,"endS":11},)"
    R"({"id":"b","kind":"death","startS":30,"endS":31}]})";

TEST(PostGame, DecodedMomentsAreCutTheOutcomeFinishedAndBothReportsSent) {
  PostGameRig rig;
  // A game that began an hour ago and ended a minute ago. The finished job below is what lets the
  // pass ask for moments this early.
  test::footage_recording(rig.recordings_dir, kGame, rig.now_ms() - 3'600'000, rig.now_ms() - 60'000);
  rig.job(sync::state::Done{"https://site/m"});
  rig.ended_outcome();
  rig.moments(200, kTwoMoments);
  log::Capture logs;

  rig.pass();

  auto asked = rig.site.requests_to("/api/desktop/moments");
  ASSERT_EQ(asked.size(), 1u);
  // The match id is built from the job's platform and game number: BR1 and 4242 give BR1_4242.
  EXPECT_EQ(asked[0].query, "match=BR1_4242");
  // rfind with position 0 tests for a prefix: the result is 0 only when the header starts with the
  // word.
  EXPECT_EQ(asked[0].header("authorization").value_or("").rfind("Bearer ", 0), 0u);
  auto r = rig.saved();
  EXPECT_FALSE(r.awaiting_moments);
  EXPECT_FALSE(r.cutting);
  EXPECT_EQ(r.platform_id, "BR1");
  ASSERT_EQ(r.clips.size(), 2u);
  for (const auto& c : r.clips) EXPECT_GT(fs::file_size(c.path), 0u) << c.id;
  EXPECT_EQ(rig.work_count(), 0u);
  EXPECT_EQ(logs.named("cutting the decoded moments").size(), 1u);
  ASSERT_EQ(logs.named("recording finished").size(), 1u);
  EXPECT_EQ(*logs.named("recording finished")[0].field("clips"), "2");

  // The first pass sent the pending "ended" report; the finished one waits for the next round.
  auto reports = rig.site.requests_to("/api/desktop/diagnostics");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body)->at("stage"), "ended");
  auto box = capture::load_outcomes(rig.app->data_dir / capture::kOutcomeFile);
  ASSERT_EQ(box.pending.size(), 1u);
  EXPECT_EQ(box.pending[0].outcome.stage, "finished");

  // Finished reports are held back by time, so the clock has to move a full report round before
  // the second pass may send again.
  rig.loop.clock.advance(std::chrono::seconds(kReportRoundS));
  rig.pass();
  reports = rig.site.requests_to("/api/desktop/diagnostics");
  ASSERT_EQ(reports.size(), 2u);
  auto body = json::parse(reports[1].body).value();
  EXPECT_EQ(body.at("stage"), "finished");
  EXPECT_EQ(body.at("clipsCut"), 2);
  EXPECT_EQ(body.at("clipsSent"), 0);
  // Set only in the stored ended outcome, so finding it here shows that finishing updates that
  // outcome instead of starting a blank one.
  EXPECT_TRUE(body.at("armed").get<bool>());
  EXPECT_TRUE(capture::load_outcomes(rig.app->data_dir / capture::kOutcomeFile).pending.empty());
  EXPECT_EQ(rig.site.requests_to("/api/desktop/moments").size(), 1u);  // nothing awaits any more
}

TEST(PostGame, NothingIsCutWhileWorkRunsAndCuttingStopsWhenAGameStarts) {
  PostGameRig rig;
  test::footage_recording(rig.recordings_dir, kGame, rig.now_ms() - 3'600'000, rig.now_ms() - 60'000);
  rig.job(sync::state::Done{"https://site/m"});
  rig.moments(200, kTwoMoments);

  {
    // The hold counts as one piece of work until the end of this block. Meanwhile the pass neither
    // asks the site nor changes the waiting mark, so the next free pass can start from the
    // beginning.
    auto held = rig.folder().hold_busy();
    rig.pass();
    EXPECT_TRUE(rig.saved().awaiting_moments);
    EXPECT_TRUE(rig.site.requests_to("/api/desktop/moments").empty());
    EXPECT_EQ(rig.work_count(), 1u);
  }
  EXPECT_EQ(rig.work_count(), 0u);

  // The game starts while the first clip is being cut.
  std::size_t cuts = 0;
  auto media = media_cutter();
  // Wraps the real cutter, taken beforehand, and flips the client state before the cut runs. The
  // first clip is therefore still completed, and the stop shows only when the second would begin.
  rig.peers.cutter = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    ++cuts;
    rig.app->status.with([](Status& s) { s.client = "InProgress"; });
    return media(pieces, out);
  };
  rig.pass();
  EXPECT_EQ(cuts, 1u);
  auto r = rig.saved();
  // The choice of moments is already saved, so finishing later does not have to decide again; only
  // the cutting mark stays set.
  EXPECT_FALSE(r.awaiting_moments);
  EXPECT_EQ(r.clips.size(), 1u);
  EXPECT_TRUE(r.cutting);  // left for the interrupted-recording repair
  EXPECT_EQ(rig.work_count(), 0u);

  // While the game lasts a pass only refreshes the counts; once it is over the cut is finished.
  rig.pass();
  EXPECT_EQ(cuts, 1u);
  rig.app->status.with([](Status& s) { s.client = "EndOfGame"; });
  rig.pass();
  // One cut more, not two: the clip finished before the game is kept, and only the missing one is
  // made.
  EXPECT_EQ(cuts, 2u);
  r = rig.saved();
  EXPECT_EQ(r.clips.size(), 2u);
  EXPECT_FALSE(r.cutting);
}

// One row of the wait rule: the job's state, the site's answer, the seconds since the game ended
// and whether live spans exist together give the expected decision. An empty job means that none
// is queued for the game.
struct WaitCase {
  const char* name;
  std::optional<sync::JobState> job;
  int status;  // of the moments answer; 0: the site is not reachable
  const char* body;
  std::int64_t age_s;
  bool live_spans;
  const char* want;  // "wait", "decoded" or "live"
};

class PostGameWaitRule : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PostGameWaitRule, Table) {
  const auto& c = GetParam();
  PostGameRig rig;
  // Far from any footage: the decision shows in the index, nothing needs cutting.
  auto r = recordings::new_recording(kGame);
  r.awaiting_moments = true;
  r.ended_ms = rig.now_ms() - c.age_s * 1000;
  if (c.live_spans) r.spans = {test::span_at(100, 110)};
  fs::create_directories(rig.game_dir);
  ASSERT_TRUE(recordings::save_recording(r, rig.game_dir));
  if (c.job) rig.job(*c.job);
  // Status 0 stops the fake site altogether, which tests a failed connection apart from an error
  // answer such as 503.
  if (c.status) rig.moments(c.status, c.body);
  else rig.site.stop();
  log::Capture logs;

  rig.pass();

  auto saved = rig.saved();
  // The waiting mark is cleared by either decision to cut, so the log lines below are needed to
  // tell decoded from live.
  EXPECT_EQ(saved.awaiting_moments, std::string(c.want) == "wait");
  EXPECT_EQ(logs.named("cutting the decoded moments").size(), std::string(c.want) == "decoded" ? 1u : 0u);
  EXPECT_EQ(logs.named("cutting the Live Client moments (no decoded list)").size(),
            std::string(c.want) == "live" ? 1u : 0u);
  if (std::string(c.want) == "decoded") {
    // The decoded moment at 10 s, padded, then the live span it does not overlap.
    ASSERT_EQ(saved.spans.size(), 2u);
    // The moment starts at 10 s and its span at 2 s, so it gets 8 s of lead. The live span of 100
    // to 110 s is far enough away to stay separate.
    EXPECT_EQ(saved.spans[0].start, 2.0);
    EXPECT_EQ(saved.spans[1].start, 100.0);
  }
  if (std::string(c.want) != "wait") {
    // The folder holds an index but no segments, so a decision to cut must end in this event
    // rather than in a clip.
    ASSERT_EQ(logs.named("no clip to cut from this recording").size(), 1u);
    EXPECT_EQ(*logs.named("no clip to cut from this recording")[0].field("why"), "no footage on disk");
  }
}

constexpr const char* kOneMoment = R"({"state":"ready","moments":[{"id":"a","kind":"kill","startS":10,"endS":11}]})";
// A 200 answer that is still processing means wait, unlike a 404, which sends the recording
// straight to its live spans.
constexpr const char* kNotReady = R"({"state":"processing","moments":[]})";
const sync::JobState kDone = sync::state::Done{"https://site/m"};
const sync::JobState kWaiting = sync::state::Waiting{};

// Rows come in pairs around a limit. Without a job, 60 s waits and 900 s goes live; with a pending
// replay, 3600 s waits and 7200 s goes live. Without live spans even 9000 s keeps waiting, as
// there is nothing to fall back on. The pending rows have a ready list on the site, yet it is not
// used before the job is done.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostGameWaitRule,
    ::testing::Values(WaitCase{"decoded_moments_present", kDone, 200, kOneMoment, 60, true, "decoded"},
                      WaitCase{"decoded_moments_not_ready_yet", kDone, 200, kNotReady, 60, true, "wait"},
                      WaitCase{"site_unreachable", kDone, 0, "", 60, true, "wait"},
                      WaitCase{"site_failing", kDone, 503, "", 60, true, "wait"},
                      WaitCase{"waited_long_enough", kDone, 200, kNotReady, 7200, true, "live"},
                      WaitCase{"no_decoded_moments_for_the_match", kDone, 404, "", 60, true, "live"},
                      WaitCase{"replay_pending_with_live_spans", kWaiting, 200, kOneMoment, 3600, true, "wait"},
                      WaitCase{"replay_pending_past_two_hours", kWaiting, 200, kOneMoment, 7200, true, "live"},
                      WaitCase{"replay_pending_without_live_spans", kWaiting, 200, kOneMoment, 9000, false, "wait"},
                      WaitCase{"replay_failed_with_live_spans", sync::state::Failed{"the file is gone"}, 200, kOneMoment,
                               60, true, "live"},
                      WaitCase{"no_job_yet", std::nullopt, 200, kOneMoment, 60, true, "wait"},
                      WaitCase{"no_job_after_a_quarter_hour", std::nullopt, 200, kOneMoment, 900, true, "live"}),
    test::NameOfCase{});

TEST(PostGame, ListedGameOfAWaitingRecordingIsQueuedForItsReplay) {
  PostGameRig rig;
  auto r = recordings::new_recording(kGame);
  r.awaiting_moments = true;
  r.ended_ms = rig.now_ms() - 60'000;
  fs::create_directories(rig.game_dir);
  ASSERT_TRUE(recordings::save_recording(r, rig.game_dir));
  // Only the first match has a waiting recording. Game 7 is listed as well but has none, so a
  // single job is expected.
  rig.app->home_data.set(json::parse(R"({"matches":[{"id":"BR1_4242","queueId":420},{"id":"BR1_7"}]})").value());
  log::Capture logs;

  rig.pass();

  // Read from the file, not from memory, to show that the new job was stored.
  auto stored = json::parse(test::TempDir::read(rig.app->data_dir / "sync.json")).value();
  ASSERT_EQ(stored.at("jobs").size(), 1u);
  EXPECT_EQ(stored.at("jobs")[0].at("game").at("game_id"), kGame);
  EXPECT_EQ(stored.at("jobs")[0].at("game").at("queue_id"), 420);
  ASSERT_EQ(logs.named("replay queued for a game the site already has").size(), 1u);
  EXPECT_EQ(*logs.named("replay queued for a game the site already has")[0].field("why"), "a recording waits for it");
  EXPECT_TRUE(rig.saved().awaiting_moments);  // its replay is pending now

  rig.pass();  // already queued: nothing more
  EXPECT_EQ(logs.named("replay queued for a game the site already has").size(), 1u);
}

TEST(PostGame, TheClockOfAnUnsyncedRecordingComesFromTheMatchStart) {
  PostGameRig rig;
  auto r = recordings::new_recording(kGame);
  r.awaiting_moments = true;
  // 8,000,000 ms is 8000 s, past the 7200 s limit, so with a list that is not ready the pass
  // settles on the live spans.
  r.ended_ms = rig.now_ms() - 8'000'000;
  r.spans = {test::span_at(10, 20)};
  fs::create_directories(rig.game_dir);
  ASSERT_TRUE(recordings::save_recording(r, rig.game_dir));
  rig.job(kDone);
  rig.moments(200, kNotReady);
  rig.app->home_data.set(json::parse(R"({"matches":[{"id":"BR1_4242","playedAt":"2026-12-15T18:00:00Z"}]})").value());

  rig.pass();

  auto saved = rig.saved();
  EXPECT_TRUE(saved.clock.synced);
  // The match's playedAt time in Unix milliseconds: the offset is the wall-clock moment at which
  // game time is zero.
  EXPECT_EQ(saved.clock.offset_ms, 1'797'357'600'000);
}

TEST(PostGame, TheFirstPassComesAMinuteAfterStart) {
  PostGameRig rig;
  // A capture that never closed its index: the first pass rebuilds it.
  fs::create_directories(rig.game_dir);
  fs::copy_file(test::footage_master(), rig.game_dir / "seg-1.mp4");
  rig.loop.spawn(post_game_recording(app::post_game_peers(rig.shell, rig.app)));
  // Stops one second short of the period, so the check below shows that no pass runs right at
  // start.
  rig.loop.advance(kPostGamePeriod - std::chrono::seconds(1));
  EXPECT_FALSE(recordings::load_recording(rig.game_dir));
  rig.loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(recordings::load_recording(rig.game_dir));
}

// Passes over finished recordings read no index and look at no file again; a game folder another
// program left as being recorded is seen at the next pass and recovered.
TEST(PostGame, PassesAtRestLookAtNothingAndAFolderLeftRecordingIsRecovered) {
  PostGameRig rig;
  for (std::int64_t game : {11, 12, 13}) {
    auto r = recordings::new_recording(game);
    r.ended_ms = rig.now_ms() - 3'600'000;
    auto dir = rig.recordings_dir / std::to_string(game);
    fs::create_directories(dir);
    ASSERT_TRUE(recordings::save_recording(r, dir));
  }
  rig.pass();
  // Counters are compared by difference, because the first pass and the setup may already have
  // read files.
  const auto looks = files::file_looks();
  const auto reads = recordings::index_reads();
  for (int i = 0; i < 3; ++i) {
    rig.loop.clock.advance(kPostGamePeriod);
    rig.pass();
  }
  EXPECT_EQ(files::file_looks() - looks, 0u);
  EXPECT_EQ(recordings::index_reads() - reads, 0u);

  auto left = recordings::new_recording(kGame);
  left.recording = true;
  fs::create_directories(rig.game_dir);
  fs::copy_file(test::footage_master(), rig.game_dir / "seg-1.mp4");
  // Writes the index directly instead of through save_recording, so the running task gets no
  // notice of it and has to find the change on disk.
  ASSERT_TRUE(files::replace(rig.game_dir / recordings::kIndexFile, rig.game_dir / "by-hand.tmp",
                             *recordings::recording_text(left)));
  rig.loop.clock.advance(kPostGamePeriod);
  rig.pass();
  EXPECT_FALSE(rig.saved().recording);
  // The index written above listed no segment; the one counted here comes from the seg-1.mp4 found
  // in the folder.
  EXPECT_EQ(rig.saved().segments.size(), 1u);
}

}  // namespace
}  // namespace tvl::tasks
