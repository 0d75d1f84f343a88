// The clip upload round against a fake site with a TLS storage host on 127.0.0.1, on the virtual
// clock: batches, the storage PUT, the progress counters, the busy-work and in-game rules, and the
// two footage jobs.
#include "tasks/clip_upload.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/app_rig.hpp"
#include "tasks/footage_jobs.hpp"
#include "tasks/work_guard.hpp"
#include "files/atomic.hpp"
#include "files/file_mark.hpp"
#include "log/log.hpp"
#include "recordings/budget.hpp"
#include "recordings/store.hpp"
#include "runtime/notify.hpp"
#include "support/case_name.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_system.hpp"
#include "support/test_ca.hpp"
#include "support/watchdog.hpp"

namespace tvl::tasks {
namespace {

using state::Settings;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Game 41 with its clips in the data folder's `clips` folder; the site answers every registration
// with a server id made of the clip's start and a storage address for it.
struct ClipRoundRig : test::AppRig {
  // Declared before the storage host, which is built from it: members are initialised in the order
  // of their declaration.
  test::TestCa ca = test::TestCa::make();
  test::FakePeer storage{test::tls_peer(ca)};
  test::FakeSystem system;
  // Lives as long as the rig, so the back-offs, the batch size and the last throughput carry over
  // from one pass to the next.
  ClipRound round;
  fs::path game = dir.path() / "recordings" / "41";

  ClipRoundRig() {
    // Replaces the rig's API object with one that also trusts the test's own root certificate.
    // Without it the TLS connection to the fake storage host would be refused.
    app->api = std::make_shared<api::Api>(std::vector<std::string>{site.url()}, app->auth, loop.clock,
                                          net::Trust::system_plus(ca.root_pem));
    fs::create_directories(game);
    // Sent clips stay in the index, so the tests can read their uploaded flag afterwards.
    app->settings.with([](Settings& s) { s.deleteAfterUpload = false; });
    site.route("POST", "/api/desktop/clips", site_slot());
    site.route("POST", "/api/desktop/clips/complete", test::FakePeer::Route{});
    // Storage answers only for clips that start at 10, 20 or 30 s; a test with another start needs
    // a route of its own.
    for (const char* id : {"srv-10", "srv-20", "srv-30"})
      storage.route("PUT", std::string("/desktop-clips/") + id + ".mp4", test::FakePeer::Route{});
  }

  // The registration's answer: a server id made of the clip's start and a storage address for it.
  test::FakePeer::Route site_slot() const {
    test::FakePeer::Route slot;
    // Copies the storage address into the handler, so the handler does not depend on the rig.
    slot.respond = [url = storage.url()](const net::ServerRequest& q) {
      auto body = nlohmann::json::parse(q.body);
      // The start is sent as a fraction and cut to whole seconds: 10.0 gives "srv-10", the name
      // the storage routes expect.
      auto id = "srv-" + std::to_string(static_cast<int>(body["startS"].get<double>()));
      return net::ServerResponse{
          200, {{"content-type", "application/json"}},
          nlohmann::json{{"clipId", id}, {"uploadUrl", url + "/desktop-clips/" + id + ".mp4?X-Amz-Signature=s"}}.dump()};
    };
    return slot;
  }
  // Writes a real file and describes it. The id holds the start in tenths of a second, so a clip
  // at 10 s is "41-100", while the server's id for it is "srv-10".
  recordings::Clip clip(int start_s, std::string_view bytes = "video") {
    recordings::Clip c;
    c.id = "41-" + std::to_string(start_s * 10);
    c.path = dir.write("clips/" + c.id + ".mp4", bytes).string();
    c.start_s = start_s;
    c.end_s = start_s + 20;
    c.size = bytes.size();
    c.kinds = {recordings::MomentKind::Kill};
    return c;
  }
  void save(std::vector<recordings::Clip> list) {
    auto r = recordings::new_recording(41);
    r.platform_id = "BR1";
    r.ended_ms = loop.clock.unix_millis() - 60'000;
    r.clips = std::move(list);
    // A failed ASSERT leaves only this function, not the test that called it, so the test would go
    // on with no index saved.
    ASSERT_TRUE(recordings::save_recording(r, game));
  }
  // Reads the index from disk each time, so the tests see what the round stored and not what it
  // holds in memory.
  std::vector<recordings::Clip> saved() const { return recordings::load_recording(game).value().clips; }
  // Runs a single pass to its end on the virtual clock and returns how long the round would wait
  // before the next one.
  runtime::Duration pass() { return loop.run(clip_upload_pass(round, app::clip_round_peers(shell, app, system))); }
  // Total first, then sent; the expected pairs in the tests follow this order.
  std::pair<std::uint64_t, std::uint64_t> counters() {
    return app->status.with([](const Status& s) { return std::pair{s.clipsTotal, s.clipsSent}; });
  }
  // Counts all registrations since the rig was made, failed ones included, so later checks in a
  // test give running totals.
  std::size_t registrations() const { return site.requests_to("/api/desktop/clips").size(); }
};

TEST(ClipUploadRound, SendsTwoClipsToStorageWithoutTheMembersTokenAndMarksThemSent) {
  ClipRoundRig rig;
  rig.store_token();
  rig.save({rig.clip(10, "first video"), rig.clip(20, "second video")});
  log::Capture logs;
  // A pass that sent something comes back after the shorter backlog period, in case more is
  // waiting.
  EXPECT_EQ(rig.pass(), runtime::Duration(kClipRoundBacklogPeriod));

  EXPECT_EQ(rig.registrations(), 2u);
  for (const auto& r : rig.site.requests_to("/api/desktop/clips"))
    EXPECT_TRUE(r.header("authorization").value_or("").starts_with("Bearer "));
  auto puts = rig.storage.requests();
  ASSERT_EQ(puts.size(), 2u);
  // Clips of one batch travel together and may arrive in either order, so bodies and ids are
  // compared as sets.
  std::set<std::string> bodies;
  for (const auto& p : puts) {
    EXPECT_EQ(p.request.method, "PUT");
    EXPECT_FALSE(p.request.header("authorization")) << "the signed address is the whole authority";
    EXPECT_EQ(p.request.header("content-type"), "video/mp4");
    EXPECT_EQ(p.request.header("x-upsert"), "true");
    bodies.insert(p.request.body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"first video", "second video"}));
  std::set<std::string> confirmed;
  for (const auto& c : rig.site.requests_to("/api/desktop/clips/complete"))
    confirmed.insert(nlohmann::json::parse(c.body)["clipId"].get<std::string>());
  EXPECT_EQ(confirmed, (std::set<std::string>{"srv-10", "srv-20"}));

  auto clips = rig.saved();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_TRUE(clips[0].uploaded && clips[1].uploaded);
  EXPECT_EQ(clips[0].server_id, "srv-10");
  EXPECT_EQ(clips[1].server_id, "srv-20");
  // Both counters stay at 2 until the next pass finds nothing left and sets them to 0.
  EXPECT_EQ(rig.counters(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  EXPECT_EQ(logs.named("clip sent").size(), 2u);
  EXPECT_EQ(logs.named("first clip of the game sent").size(), 1u);
  ASSERT_EQ(logs.named("last clip of the game sent").size(), 1u);
  EXPECT_EQ(logs.named("last clip of the game sent")[0].field("clips"), "2");
  // The round may send four at once; two clips do not fill that batch, so they give no reason to
  // change the number.
  EXPECT_EQ(logs.named("clip upload round").at(0).field("at_once"), "4");
  EXPECT_GE(rig.changed_events(), 2u);

  // Nothing left: the counters go back to 0 and the round waits the full period.
  EXPECT_EQ(rig.pass(), runtime::Duration(kClipRoundPeriod));
  EXPECT_EQ(rig.counters(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(rig.registrations(), 2u);
}

// A round with nothing to send reads no index and looks at no file; a clip another writer adds
// to the index is seen at the next round and sent.
TEST(ClipUploadRound, ARoundAtRestLooksAtNothingAndAClipWrittenInIsSent) {
  ClipRoundRig rig;
  rig.store_token();
  rig.save({rig.clip(10)});
  rig.pass();
  EXPECT_EQ(rig.registrations(), 1u);
  rig.pass();  // takes up the round's own save of the sent clip
  // Both counts run on for the whole process, so only the difference across the pass says
  // anything.
  const auto looks = files::file_looks();
  const auto reads = recordings::index_reads();
  rig.pass();
  EXPECT_EQ(files::file_looks() - looks, 0u);
  EXPECT_EQ(recordings::index_reads() - reads, 0u);

  auto r = recordings::load_recording(rig.game).value();
  r.clips.push_back(rig.clip(20));
  // Swaps the index file on disk without telling the round, as another program would. The round
  // has to notice the changed file by itself.
  ASSERT_TRUE(files::replace(rig.game / recordings::kIndexFile, rig.game / "by-hand.tmp",
                             *recordings::recording_text(r)));
  rig.pass();
  // Two in all: the new clip was registered and the first was not sent again.
  EXPECT_EQ(rig.registrations(), 2u);
  ASSERT_EQ(rig.saved().size(), 2u);
  EXPECT_TRUE(rig.saved()[1].uploaded);
}

TEST(ClipUploadRound, NothingIsSentWhileTheGameRuns) {
  ClipRoundRig rig;
  rig.store_token();
  auto processes = std::make_shared<test::FakeProcesses>();
  processes->add(7, "League of Legends.exe");
  // Set before the pass, which looks at the process table to learn whether the game is running.
  rig.app->processes = processes;
  rig.save({rig.clip(10)});
  // Counters left over from an earlier batch. They must fall to 0 while the game runs, or one clip
  // of three would seem to be on its way all the time.
  rig.app->status.with([](Status& s) { s.clipsTotal = 3, s.clipsSent = 1; });
  rig.pass();
  EXPECT_EQ(rig.registrations(), 0u);
  EXPECT_TRUE(rig.storage.requests().empty());
  EXPECT_FALSE(rig.saved()[0].uploaded);
  EXPECT_EQ(rig.counters(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  // The same rig goes on with an empty process table: the clip was only put off, not given up.
  processes->table.clear();  // the game closed
  rig.pass();
  EXPECT_EQ(rig.registrations(), 1u);
  EXPECT_TRUE(rig.saved()[0].uploaded);
}

TEST(ClipUploadRound, ARoundThatThrowsIsLoggedAndTheNextRoundSends) {
  ClipRoundRig rig;
  rig.store_token();
  auto processes = std::make_shared<test::FakeProcesses>();
  processes->snapshot_throws = true;
  rig.app->processes = processes;
  rig.save({rig.clip(10)});
  log::Capture logs;
  // Starts the endless round and not a single pass, since catching the exception is the loop's
  // work.
  rig.loop.spawn(clip_upload_round(app::clip_round_peers(rig.shell, rig.app, rig.system)));
  rig.loop.advance(2 * kClipRoundPeriod);
  auto failed = logs.named("clip upload round failed");
  // Two failures in two periods: a throw does not end the loop, and it does not make it spin
  // without waiting either.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].field("error"), "process table in pieces");
  EXPECT_EQ(rig.registrations(), 0u);
  processes->snapshot_throws = false;
  rig.loop.advance(kClipRoundPeriod);
  // The failed rounds left no back-off on the clip, so it goes in the first round that works.
  EXPECT_EQ(rig.registrations(), 1u);
  EXPECT_TRUE(rig.saved()[0].uploaded);
}

TEST(ClipUploadRound, OneClipAtATimeWhileAWorkGuardIsHeld) {
  ClipRoundRig rig;
  rig.store_token();
  rig.save({rig.clip(10), rig.clip(20), rig.clip(30)});
  log::Capture logs;
  {
    // The inner block sets how long the guard lives; work counts as over at its closing brace,
    // before the next pass.
    WorkGuard guard = rig.folder().hold_busy();
    rig.pass();
    EXPECT_EQ(rig.registrations(), 1u);
    EXPECT_TRUE(logs.named("clip upload round").empty()) << "no summary and no adaptation while busy";
    // A batch held to a single clip says nothing about the line's speed, so the number at once is
    // left alone.
    EXPECT_EQ(rig.round.at_once, kAtOnceStart);
  }
  rig.pass();
  EXPECT_EQ(rig.registrations(), 3u);  // the two left go together
  EXPECT_EQ(logs.named("clip upload round").size(), 1u);
}

// The counters hold an update while clipsSent < clipsTotal, so they count only clips that can
// still be sent, and they are zero while nothing can be sent.
struct CounterCase {
  const char* name;
  bool oversized;      // beside the sendable clip, one over 80 MiB
  bool missing_file;   // beside it, one whose file is gone
  bool auto_clips;
  bool signed_in;
  std::uint64_t total;  // after two rounds
  std::uint64_t sent;
};

class ClipUploadCounters : public ::testing::TestWithParam<CounterCase> {};

// Runs two passes. The first may send the good clip, and the second has only the blocked one left.
// If that were counted, the total would stay above the sent number for good, so each case ends at
// 0 and 0.
TEST_P(ClipUploadCounters, NeverHeldByAClipThatCannotGo) {
  const auto& c = GetParam();
  ClipRoundRig rig;
  if (c.signed_in) rig.store_token();
  rig.app->settings.with([&](Settings& s) { s.autoClips = c.auto_clips; });
  rig.app->status.with([](Status& s) { s.clipsTotal = 5, s.clipsSent = 2; });  // left by earlier rounds
  // This clip could always be sent by itself; what blocks it, if anything, is the setting or the
  // missing sign-in.
  std::vector<recordings::Clip> list{rig.clip(10)};
  if (c.oversized) {
    auto big = rig.clip(20);
    // Grows the file to one byte over the limit without writing 80 MiB of content.
    fs::resize_file(big.path, clips::kMaxClipBytes + 1);
    // The index has to name the same size as the file on disk.
    big.size = clips::kMaxClipBytes + 1;
    list.push_back(big);
  }
  if (c.missing_file) {
    auto gone = rig.clip(30);
    // Removed before the index is saved, so the index names a file that is not there.
    fs::remove(gone.path);
    list.push_back(gone);
  }
  rig.save(list);
  rig.pass();
  rig.pass();
  EXPECT_EQ(rig.counters(), (std::pair<std::uint64_t, std::uint64_t>{c.total, c.sent}));
}

// The first two cases add a clip that can never go, the last two stop all sending. In each, the
// leftover 5 and 2 must be gone.
INSTANTIATE_TEST_SUITE_P(Cases, ClipUploadCounters,
                         ::testing::Values(CounterCase{"clip over 80 MiB", true, false, true, true, 0, 0},
                                           CounterCase{"clip file gone", false, true, true, true, 0, 0},
                                           CounterCase{"uploads switched off", false, false, false, true, 0, 0},
                                           CounterCase{"signed out", false, false, true, false, 0, 0}),
                         test::NameOfCase{});

TEST(ClipUploadRound, AnOversizedClipNeverShowsAsWaiting) {
  ClipRoundRig rig;
  rig.store_token();
  auto big = rig.clip(20);
  fs::resize_file(big.path, clips::kMaxClipBytes + 1);
  big.size = clips::kMaxClipBytes + 1;
  rig.save({rig.clip(10), big});
  log::Capture logs;
  rig.pass();
  EXPECT_EQ(rig.counters(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));  // not 2 and 1
  ASSERT_EQ(logs.named("clip not sent").size(), 1u);
  // Stands for "no further try"; the round keeps the same fact as kNeverAgain in its waits, under
  // the clip's own id.
  EXPECT_EQ(logs.named("clip not sent")[0].field("retry_in_s"), "-1");
  EXPECT_EQ(rig.app->last_clip_error.get(), "clip is too large");
  EXPECT_EQ(rig.round.waits.at(big.id), kNeverAgain);
}

TEST(ClipUploadRound, AFailedStoragePutNeverShowsTheSignedAddress) {
  ClipRoundRig rig;
  rig.store_token();
  // Only storage is down. The site still registers the clip and hands out the signed address, so
  // the failure comes while that address is in use.
  rig.storage.stop();  // its port now refuses connections
  rig.save({rig.clip(10)});
  log::Capture logs;
  rig.pass();
  auto failed = logs.named("clip not sent");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].field("error")->starts_with("platform unreachable: "));
  // The first step of the back-off, the same as after a server error.
  EXPECT_EQ(failed[0].field("retry_in_s"), "240");
  const auto error = rig.app->last_clip_error.get().value_or("");
  // The log and the stored error carry the same text, so the checks for the address have to hold
  // for both.
  EXPECT_EQ(error, *failed[0].field("error"));
  // Searches everything logged during the pass, not only the one event; npos means the text does
  // not occur.
  EXPECT_EQ(logs.text().find("X-Amz-Signature"), std::string::npos);
  EXPECT_EQ(error.find("X-Amz-Signature"), std::string::npos);
  EXPECT_EQ(error.find("/desktop-clips/"), std::string::npos);
  EXPECT_FALSE(rig.saved()[0].uploaded);
}

// A sync run holds the sync state across its site calls; one of them that the site holds open
// keeps no clip waiting: the round reads the jobs' platforms from the copy kept beside the state.
TEST(ClipUploadRound, ASyncRunHeldOnTheSiteKeepsNoClipWaiting) {
  ClipRoundRig rig;
  rig.store_token();
  rig.save({rig.clip(10, "first video"), rig.clip(20, "second video")});
  // Separate from the loop's clock, so time that passes for the round cannot release the held
  // claim by accident.
  runtime::ManualClock hold;  // the held claim is answered when the test lets it go
  test::FakePeer::Route held;
  held.delay = std::chrono::hours(1);
  held.clock = &hold;
  held.status = 500;
  rig.site.route("POST", "/api/desktop/replays", held);
  // The first function tells when both clips are completed; the second lets the claim go by moving
  // its clock the full hour. Without that the sync run could not end, and the wait for it below
  // would hang.
  test::Watchdog watchdog([&] { return rig.site.requests_to("/api/desktop/clips/complete").size() == 2; },
                          [&] { hold.advance(std::chrono::hours(1)); });
  runtime::Notify run_ended;
  // The rig and the signal are passed as parameters, not captured: the lambda object is gone after
  // this statement, while the coroutine keeps its parameters until it ends.
  rig.loop.spawn([](ClipRoundRig& rig, runtime::Notify& ended) -> runtime::Task<void> {
    // The guard stays alive across the site call, so the sync state is locked for as long as the
    // claim is held open.
    auto guard = co_await rig.app->sync_state.lock.lock();
    api::ReplayUpload claim{"BR1", 41, 420, 3000, std::string(64, 'a')};
    (void)co_await rig.app->api->claim_replay(std::move(claim));
    ended.notify();
  }(rig, run_ended));
  rig.pass();
  EXPECT_FALSE(watchdog.timed_out()) << "the clips waited for the sync run";
  // Waits for the run to finish before the test returns, as the coroutine still refers to the rig
  // and to run_ended.
  rig.loop.run(run_ended.wait());
  auto clips = rig.saved();
  EXPECT_TRUE(clips[0].uploaded && clips[1].uploaded);
}

// How long a clip waits after its first failed try at the site.
std::chrono::seconds first_retry_wait() {
  // Asks the real back-off rule instead of repeating its number, so the tests below follow a
  // change to it. Today it gives 240 s.
  return std::chrono::seconds(*clip_retry_delay(clips::ClipError{clips::ClipError::Kind::Api, api::ApiError::http(500)}, 1));
}

// A clip whose "complete" answer was lost is completed on its next try: registered and put once.
TEST(ClipUploadRound, ALostCompleteAnswerIsFollowedByTheCompletionAlone) {
  ClipRoundRig rig;
  rig.store_token();
  test::FakePeer::Route cut;
  cut.body = R"({"ok":true})";
  // The connection ends after 3 of the 11 bytes of the body: the site took the completion, but the
  // client cannot read the answer.
  cut.cut_after = 3;
  // The first completion gets the cut answer and the later ones a good one.
  rig.site.sequence("POST", "/api/desktop/clips/complete", {cut, test::FakePeer::Route{}});
  rig.save({rig.clip(10, "first video"), rig.clip(20, "second video")});
  rig.pass();
  auto first = rig.saved();
  // Which of the two clips got the cut answer is left open, so only the number is checked.
  ASSERT_EQ(std::count_if(first.begin(), first.end(), [](const auto& c) { return c.uploaded; }), 1);

  rig.loop.advance(first_retry_wait());
  rig.pass();
  auto clips = rig.saved();
  EXPECT_TRUE(clips[0].uploaded && clips[1].uploaded);
  EXPECT_EQ(clips[0].server_id, "srv-10");
  EXPECT_EQ(clips[1].server_id, "srv-20");
  // Still one registration per clip: the server id from the first try was kept and used again.
  EXPECT_EQ(rig.registrations(), 2u);
  EXPECT_EQ(rig.storage.requests().size(), 2u);
  // One completion for each clip and one more for the clip whose answer was lost.
  EXPECT_EQ(rig.site.requests_to("/api/desktop/clips/complete").size(), 3u);
}

// The round's waits run on the steady clock: a wall clock set back an hour after a failed
// registration holds the clip no longer than its back-off.
TEST(ClipUploadRound, AClockSetBackHoldsAFailedClipOnlyForItsBackOff) {
  ClipRoundRig rig;
  rig.store_token();
  // Takes the place of the rig's usual route: the first registration fails, the second is answered
  // as normal.
  rig.site.sequence("POST", "/api/desktop/clips", {test::answer(500), rig.site_slot()});
  rig.save({rig.clip(10)});
  rig.pass();
  ASSERT_EQ(rig.registrations(), 1u);
  ASSERT_FALSE(rig.saved()[0].uploaded);

  // Only the wall clock moves. A wait kept in wall time would now last an hour longer, 3840 s
  // instead of 240.
  rig.loop.clock.set_wall(rig.loop.clock.now() - std::chrono::hours(1));
  // One second short of the back-off; the second advance below makes it exactly 240 s, when the
  // clip is due again.
  rig.loop.advance(first_retry_wait() - std::chrono::seconds(1));
  rig.pass();
  EXPECT_EQ(rig.registrations(), 1u) << "not before its back-off";
  rig.loop.advance(std::chrono::seconds(1));
  rig.pass();
  EXPECT_EQ(rig.registrations(), 2u);
  EXPECT_TRUE(rig.saved()[0].uploaded);
}

clips::ClipListEntry row(std::string id, std::int64_t game, double start, bool favoured = false) {
  clips::ClipListEntry e;
  e.row.id = std::move(id);
  e.row.game_id = game;
  e.row.start_s = start;
  e.favoured = favoured;
  return e;
}

TEST(ClipUploadBatch, NewestGameFirstTaggedFirstOneWhileBusy) {
  std::vector<clips::ClipListEntry> rows{row("a", 100, 5), row("b", 200, 30), row("c", 200, 40, true),
                                         row("d", 100, 1), row("e", 200, 10), row("sent", 300, 1),
                                         row("waits", 300, 2)};
  // Row 5 is "sent", from the newest game; unless it is left out it would come before the clips of
  // games 200 and 100.
  rows[5].row.uploaded = true;
  // At time 1000 a wait until 1001 still holds, while one that ends at 1000 is over, so "e" is due
  // and "waits" is not.
  std::map<std::string, std::int64_t> waits{{"waits", 1001}, {"e", 1000}};
  auto ids = [](const std::vector<clips::ClipListEntry>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.row.id);
    return out;
  };
  auto due = due_clips(rows, waits, 1000);
  // Within game 200 the tagged "c" comes first although it starts last, then "e" at 10 s and "b"
  // at 30 s. Game 100 follows with "d" at 1 s, and "a" at 5 s falls outside the four.
  EXPECT_EQ(ids(clip_batch(due, false, 4)), (std::vector<std::string>{"c", "e", "b", "d"}));
  // While busy the batch is cut to one clip, whatever the limit says.
  EXPECT_EQ(ids(clip_batch(due, true, 4)), (std::vector<std::string>{"c"}));
  // With room for eight, all five due clips are taken.
  EXPECT_EQ(ids(clip_batch(due, false, 8)).size(), 5u);
}

struct AtOnceCase {
  const char* name;
  std::uint32_t at_once;
  // Throughput of the last full batch, 0 if there was none yet.
  double last;
  std::uint32_t clips;
  std::uint32_t failed;
  double throughput;
  std::uint32_t next;
  double next_last;
};

class ClipUploadAtOnce : public ::testing::TestWithParam<AtOnceCase> {};

TEST_P(ClipUploadAtOnce, FollowsTheThroughputOfFullBatches) {
  const auto& c = GetParam();
  ClipRound round;
  round.at_once = c.at_once;
  round.last_throughput = c.last;
  // Changes only the round's two numbers and sends nothing, so each case is one call.
  adapt_at_once(round, c.clips, c.failed, c.throughput);
  EXPECT_EQ(round.at_once, c.next);
  EXPECT_EQ(round.last_throughput, c.next_last);
}

// A batch is full when it holds as many clips as may go at once. Against a last throughput of
// 1000, more than 1100 adds one and less than 900 takes one away, within the bounds of 1 and 8. In
// between only the remembered value moves, as with 1050. A failure halves the number rounding
// down, 5 to 2, but never below 1, and leaves the remembered throughput alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipUploadAtOnce,
    ::testing::Values(AtOnceCase{"first full batch goes up", 4, 0, 4, 0, 1000, 5, 1000},
                      AtOnceCase{"faster by more than a tenth", 4, 1000, 4, 0, 1101, 5, 1101},
                      AtOnceCase{"slower by more than a tenth", 4, 1000, 4, 0, 899, 3, 899},
                      AtOnceCase{"within a tenth", 4, 1000, 4, 0, 1050, 4, 1050},
                      AtOnceCase{"batch not full", 4, 1000, 2, 0, 5000, 4, 1000},
                      AtOnceCase{"a failure halves", 5, 1000, 5, 1, 5000, 2, 1000},
                      AtOnceCase{"one with a failure stays one", 1, 0, 1, 1, 0, 1, 0},
                      AtOnceCase{"eight going faster stays eight", 8, 1000, 8, 0, 2000, 8, 2000},
                      AtOnceCase{"one going slower stays one", 1, 1000, 1, 0, 100, 1, 100}),
    test::NameOfCase{});

TEST(ClipUploadRetry, DelaysByError) {
  using Kind = clips::ClipError::Kind;
  auto of = [](Kind k, api::ApiError e = {}) { return clips::ClipError{k, std::move(e)}; };
  // No value means the clip is not tried again: another try cannot bring back a clip or file that
  // is gone, or make a large one smaller.
  EXPECT_EQ(clip_retry_delay(of(Kind::NotFound), 1), std::nullopt);
  EXPECT_EQ(clip_retry_delay(of(Kind::FileMissing), 1), std::nullopt);
  EXPECT_EQ(clip_retry_delay(of(Kind::TooLarge), 1), std::nullopt);
  // Given as the third failure to show that it does not follow the doubling, which would be at 960
  // by then.
  EXPECT_EQ(clip_retry_delay(of(Kind::ServerUnknown), 3), 300);
  // Half an hour even for the first failure: sending cannot work until the member signs in or
  // links the account.
  EXPECT_EQ(clip_retry_delay(of(Kind::Api, api::ApiError::signed_out()), 1), 1800);
  EXPECT_EQ(clip_retry_delay(of(Kind::Api, api::ApiError::riot_id_not_linked()), 1), 1800);
  std::vector<std::int64_t> backoff;
  for (std::uint32_t n = 1; n <= 6; ++n) backoff.push_back(*clip_retry_delay(of(Kind::Api, api::ApiError::http(500)), n));
  // Starts at 240 s and doubles with each failure; the fifth would be 3840 and is held at 3600, as
  // are those after it.
  EXPECT_EQ(backoff, (std::vector<std::int64_t>{240, 480, 960, 1920, 3600, 3600}));
}

// The footage jobs.
struct FootageRig {
  test::TempDir root;
  fs::path recordings = root / "recordings";
  // A fixed time handed to the jobs, so file ages do not depend on the day the test runs.
  const std::int64_t now_ms = 1'800'000'000'000;

  fs::path game(std::int64_t id, std::uint64_t footage_bytes, std::int64_t written_ms, std::vector<recordings::Clip> list = {}) {
    auto dir = recordings / std::to_string(id);
    fs::create_directories(dir);
    auto seg = dir / "seg-1.mp4";
    root.write("recordings/" + std::to_string(id) + "/seg-1.mp4", "");
    // Gives the file its size without writing the content, which lets a test have footage of more
    // than a gigabyte.
    fs::resize_file(seg, footage_bytes);
    // Comes after the resize, which would set the file's time to the real present.
    test::TempDir::written_at(seg, written_ms);
    auto r = recordings::new_recording(id);
    r.segments = {{seg.string(), written_ms - 20'000, written_ms}};
    r.clips = std::move(list);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(recordings::save_recording(r, dir));
    test::TempDir::written_at(dir / "segments.json", written_ms);  // the folder's age is its newest file
    return dir;
  }
  recordings::Clip clip(std::string id, bool uploaded, std::int64_t written_ms) {
    recordings::Clip c;
    c.id = id;
    c.path = root.write("clips/" + id + ".mp4", "x").string();
    test::TempDir::written_at(c.path, written_ms);
    c.uploaded = uploaded;
    return c;
  }
};

TEST(FootageJobs, ATwoGibBudgetTrimsTheOldestFootageAndLogsIt) {
  FootageRig f;
  const std::uint64_t gib = recordings::kBytesPerGiB;
  // Two games of 1.5 GiB make 3 GiB against a budget of 2. Dropping the older one leaves 1.5, so
  // the newer one stays.
  auto old_game = f.game(1, gib + gib / 2, f.now_ms - 3'600'000);
  auto new_game = f.game(2, gib + gib / 2, f.now_ms - 60'000);
  log::Capture logs;
  // A setting below the floor is held at 2 GiB, as the round reads it.
  EXPECT_EQ(trim_footage_job(f.recordings, recordings::budget_bytes(0), 7, f.now_ms), 0u);
  auto trimmed = logs.named("old footage deleted");
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed[0].field("budget_gb"), "2");
  // The job returned 0 although it deleted this segment, so its result is not the number of
  // segments; that is found in the event.
  EXPECT_EQ(trimmed[0].field("segments"), "1");
  EXPECT_FALSE(fs::exists(old_game / "seg-1.mp4"));
  EXPECT_TRUE(fs::exists(new_game / "seg-1.mp4"));
  EXPECT_EQ(trim_footage_job(f.recordings, recordings::budget_bytes(0), 7, f.now_ms), 0u);
  EXPECT_EQ(logs.named("old footage deleted").size(), 1u);  // nothing more to trim: no event
}

TEST(FootageJobs, AClipNotUploadedIsNeverRemoved) {
  FootageRig f;
  // The ll suffix makes the product 64 bits wide: 90 days are 7'776'000'000 ms, more than a 32-bit
  // int holds.
  const auto long_ago = f.now_ms - 90ll * 86'400'000;
  auto dir = f.game(1, 10, long_ago,
                    {f.clip("old-sent", true, long_ago), f.clip("old-unsent", false, long_ago),
                     f.clip("new-sent", true, f.now_ms - 1000)});
  // Ten bytes are nowhere near 20 GiB, so what goes here goes by age and not by the budget.
  EXPECT_EQ(trim_footage_job(f.recordings, 20 * recordings::kBytesPerGiB, 7, f.now_ms), 1u);
  EXPECT_EQ(delete_sent_clips_job(f.recordings, 7, f.now_ms), 1u);
  auto left = recordings::load_recording(dir)->clips;
  ASSERT_EQ(left.size(), 1u);
  // As old as the sent clip beside it, yet it outlives both jobs, because the site does not have
  // it.
  EXPECT_EQ(left[0].id, "old-unsent");
  EXPECT_TRUE(fs::exists(left[0].path));
  // Only a second old: once a clip is sent, its being new does not keep it.
  EXPECT_FALSE(fs::exists(f.root / "clips" / "new-sent.mp4"));
}

TEST(FootageJobs, PathsTheIndexNamesOutsideOurFoldersAreNeverDeleted) {
  FootageRig f;
  auto outside_clip = f.root.write("elsewhere/keep.mp4", "mine");
  auto outside_segment = f.root.write("elsewhere/seg-9.mp4", "mine too");
  auto dir = f.game(1, 10, f.now_ms - 1000);
  auto r = recordings::load_recording(dir).value();
  recordings::Clip c;
  c.id = "sent";
  // The text begins with the recordings folder, but the ".." leads out of it again to
  // elsewhere/keep.mp4. Comparing the start of the path is not enough; it has to be resolved
  // first.
  c.path = (f.recordings / ".." / "elsewhere" / "keep.mp4").string();
  c.uploaded = true;
  r.clips = {c};
  r.segments.push_back({(f.recordings / "1" / ".." / ".." / "elsewhere" / "seg-9.mp4").string(), 0, 1});
  // Marks the footage as no longer needed, so that dropping it really tries each segment in the
  // index.
  r.footage_confirmed = true;
  ASSERT_TRUE(recordings::save_recording(r, dir));

  EXPECT_EQ(recordings::drop_sent_footage(f.recordings), 1u);
  // The game's own segment goes, which shows that the job did run and passed over only the file
  // outside.
  EXPECT_FALSE(fs::exists(dir / "seg-1.mp4"));
  EXPECT_TRUE(fs::exists(outside_segment));
  EXPECT_EQ(delete_sent_clips_job(f.recordings, 7, f.now_ms), 1u);
  EXPECT_TRUE(fs::exists(outside_clip));
  // The clip's entry leaves the index all the same; only the file outside the folders is left
  // alone.
  EXPECT_TRUE(recordings::load_recording(dir)->clips.empty());
}

}  // namespace
}  // namespace tvl::tasks
