// The recording upload task: its waits and failure counts per result, the gates of a pass against
// a fake site, the upload dropped when a game starts mid-part, and the candidate listing.
#include "tasks/recording_upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_rig.hpp"
#include "files/file_mark.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "runtime/notify.hpp"
#include "support/case_name.hpp"
#include "support/fake_processes.hpp"
#include "support/test_ca.hpp"

namespace tvl::tasks {
namespace {

using state::Settings;

namespace fs = std::filesystem;
namespace up = recordings::upload;
using namespace std::chrono_literals;

// Covers the upload of finished recordings from the bookkeeping up to the running task. The first
// tests hand made-up results to the function that turns them into waits, failure counts and
// pauses, all kept in one state object that outlives a pass. The later ones run real passes on the
// virtual clock: a pass reads that state, registers the recording with a fake site, sends its part
// to a TLS storage host and books the result back. The last test checks the sweep that lists which
// recordings still have footage to send.
constexpr std::int64_t kThen = 1'700'000'000;
constexpr std::int64_t kUploadGame = 55;

// A result has three forms: an outcome, an API error, or empty, which stands for an upload dropped
// because a game started. This helper and the next build the first two; the table uses a
// default-constructed result for the third.
RecordingUploadResult outcome(recordings::UploadOutcome o) { return RecordingUploadResult(std::move(o)); }
RecordingUploadResult failure(api::ApiError e) { return RecordingUploadResult(std::unexpected(std::move(e))); }

struct ResultCase {
  const char* name;
  RecordingUploadResult result;
  std::int64_t pause_s;  // pause_until - then; 0: unchanged
  std::int64_t wait_s;   // the game's wait - then; 0: none
  std::uint32_t failures;
  const char* event;  // the message logged, "" for none
  bool left_alone = false;
};

class RecordingUploadResults : public ::testing::TestWithParam<ResultCase> {};

TEST_P(RecordingUploadResults, WaitsAndCounts) {
  const auto& c = GetParam();
  RecordingUploads state;
  log::Capture logs;
  apply_recording_upload(state, kUploadGame, "/data/recordings/55", c.result, kThen, true);
  EXPECT_EQ(state.pause_until, c.pause_s ? kThen + c.pause_s : 0);
  // The lookup is guarded because indexing an absent game would insert a zero and make the
  // difference -kThen instead of 0.
  EXPECT_EQ(state.waits.contains(kUploadGame) ? state.waits[kUploadGame] - kThen : 0, c.wait_s);
  EXPECT_EQ(state.failures.contains(kUploadGame) ? state.failures[kUploadGame] : 0u, c.failures);
  auto events = logs.events();
  if (std::string_view(c.event).empty()) {
    EXPECT_TRUE(events.empty());
  } else {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.event);
    EXPECT_EQ(events[0].target, "tvl_desktop::app");
    // Not every event carries this field, so it is compared just where it is present.
    if (auto left = events[0].field("left_alone")) {
      EXPECT_EQ(*left, c.left_alone ? "true" : "false");
    }
  }
}

constexpr const char* kStopped = "recording upload stopped";

// Errors that concern the account or the whole site, such as signed out, 404, 429 or unreachable,
// move pause_until and hold back every game. Errors about one recording set a wait for that game
// alone. Status 422 goes straight to five failures, the count at which a recording is left alone,
// while 418 adds one. 409 and 503 wait without counting a failure. A rate limit is capped at one
// day: 90,000 s becomes 86,400.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingUploadResults,
    ::testing::Values(
        ResultCase{"signed out", failure(api::ApiError::signed_out()), 600, 0, 0, kStopped},
        ResultCase{"riot id not linked", failure(api::ApiError::riot_id_not_linked()), 600, 0, 0, kStopped},
        ResultCase{"status 404", failure(api::ApiError::http(404)), 3600, 0, 0, kStopped},
        ResultCase{"status 409", failure(api::ApiError::http(409)), 0, 1200, 0, kStopped},
        ResultCase{"status 422", failure(api::ApiError::http(422)), 0, 600, 5, kStopped, true},
        ResultCase{"status 429", failure(api::ApiError::http(429)), 300, 0, 0, kStopped},
        ResultCase{"status 503", failure(api::ApiError::http(503)), 0, 300, 0, kStopped},
        ResultCase{"status 418", failure(api::ApiError::http(418)), 0, 60, 1, kStopped},
        ResultCase{"rate limited a day and more", failure(api::ApiError::rate_limited(90'000)), 86'400, 0, 0, kStopped},
        ResultCase{"unreachable", failure(api::ApiError::unreachable("refused")), 300, 0, 0, kStopped},
        ResultCase{"unexpected", failure(api::ApiError::unexpected()), 0, 60, 1, kStopped},
        ResultCase{"not confirmed", outcome(up::NotConfirmed{2}), 0, 600, 1, "recording not confirmed by the server"},
        ResultCase{"paused between parts", outcome(up::Paused{1}), 0, 0, 0, "recording upload paused between parts"},
        ResultCase{"nothing to send", outcome(up::NothingToSend{}), 0, 600, 0, ""},
        ResultCase{"game start dropped it", RecordingUploadResult(), 0, 0, 0,
                   "recording upload paused: the part in flight was dropped"}),
    test::NameOfCase{});

// The site asks for 60 s each time; the growth comes from the number of asks kept in the state.
// The wait doubles per ask up to one hour, so the seventh would be 3840 s and becomes 3600.
TEST(RecordingUploadResults, TheSiteNotKnowingTheGameDoublesTheWaitUntilLeftAlone) {
  RecordingUploads state;
  log::Capture logs;
  std::vector<std::int64_t> waits;
  for (int ask = 1; ask <= 12; ++ask) {
    apply_recording_upload(state, kUploadGame, "/r/55", outcome(up::RetryLater{60}), kThen, false);
    waits.push_back(state.waits[kUploadGame] - kThen);
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 3600, 3600, 3600}));
  // The twelfth ask in a row sets the failure count to the limit of five, which is what keeps
  // later passes away from this game.
  EXPECT_EQ(state.failures[kUploadGame], 5u);
  auto events = logs.named("recording upload waits: the server does not know the game yet");
  EXPECT_EQ(events.at(10).field("left_alone"), "false");
  EXPECT_EQ(events.at(11).field("left_alone"), "true");
  EXPECT_EQ(events.at(11).field("asks"), "12");

  RecordingUploads quick;
  apply_recording_upload(quick, kUploadGame, "/r/55", outcome(up::RetryLater{10}), kThen, false);
  EXPECT_EQ(quick.waits[kUploadGame] - kThen, 30);  // a retry time below the floor
}

TEST(RecordingUploadResults, FiveUnconfirmedUploadsLeaveTheRecordingAloneAndCompleteForgetsAll) {
  RecordingUploads state;
  log::Capture logs;
  for (int i = 0; i < 5; ++i) apply_recording_upload(state, kUploadGame, "/r/55", outcome(up::NotConfirmed{1}), kThen, false);
  auto events = logs.named("recording not confirmed by the server");
  EXPECT_EQ(events.at(4).field("tries"), "5");
  EXPECT_EQ(events.at(4).field("left_alone"), "true");
  EXPECT_EQ(events.at(3).field("left_alone"), "false");
  // A confirmed upload erases the game from all three maps, so no old wait or count can hold it
  // back later.
  apply_recording_upload(state, kUploadGame, "/r/55", outcome(up::Confirmed{}), kThen, false);
  EXPECT_TRUE(state.waits.empty() && state.failures.empty() && state.asks.empty());
}

// One finished recording of game 55 with one segment file, a site that registers it and a storage
// host for its part.
struct RecordingUploadRig : test::AppRig {
  // Declared before the storage host because members are built in order and the host takes its
  // certificate from this authority.
  test::TestCa ca = test::TestCa::make();
  test::FakePeer storage{test::tls_peer(ca)};
  std::shared_ptr<test::FakeProcesses> processes = std::make_shared<test::FakeProcesses>();
  RecordingUploads state;
  fs::path game = dir.path() / "recordings" / "55";

  explicit RecordingUploadRig(std::size_t segment_bytes = 1000, bool signed_in = true) {
    // The app gets a new API client that trusts the test authority as well; without it the TLS
    // connection to the storage host would be refused.
    app->api = std::make_shared<api::Api>(std::vector<std::string>{site.url()}, app->auth, loop.clock,
                                          net::Trust::system_plus(ca.root_pem));
    app->processes = processes;
    if (signed_in) store_token();
    auto seg = dir.write("recordings/55/seg-1.mp4", std::string(segment_bytes, 'v'));
    auto r = recordings::new_recording(kUploadGame);
    r.platform_id = "BR1";
    r.segments = {{seg.string(), 1'700'000'000'000, 1'700'000'020'000}};
    // EXPECT rather than ASSERT: a fatal assertion returns from its function, which a constructor
    // does not allow.
    EXPECT_TRUE(recordings::save_recording(r, game));
    site.route("POST", "/api/desktop/recordings", test::json_route(R"({"recordingId":"ab12","parts":[]})"));
    site.route("POST", "/api/desktop/recordings/ab12/parts/1/url",
               test::json_route(R"({"url":")" + storage.url() + R"(/desktop-recordings/ab12/1.mp4?X-Amz-Signature=s"})"));
    site.route("POST", "/api/desktop/recordings/ab12/parts/1/complete", test::json_route(R"({"confirmed":true})"));
    storage.route("PUT", "/desktop-recordings/ab12/1.mp4", test::FakePeer::Route{});
  }
  void pass() { loop.run(recording_upload_pass(state, app::recording_upload_peers(app))); }
  // The saved recording no longer names its platform: only the sync jobs can tell it.
  void forget_platform() {
    auto r = recordings::load_recording(game).value();
    r.platform_id.clear();
    ASSERT_TRUE(recordings::save_recording(r, game));
  }
  // Counts registrations only, one for each upload begun; the requests for single parts go to
  // longer paths and are not included.
  std::size_t claims() const { return site.requests_to("/api/desktop/recordings").size(); }
};

// The defaults describe a recording that may be uploaded, so each row names just the gate it
// closes or tests the edge of.
struct GateCase {
  const char* name;
  bool auto_clips = true;
  bool game_process = false;
  bool signed_in = true;
  std::int64_t retry_in_s = 0;  // the game's wait, from now
  std::uint32_t failures = 0;
  std::int64_t paused_for_s = 0;
  bool uploads = true;
};

class RecordingUploadGates : public ::testing::TestWithParam<GateCase> {};

TEST_P(RecordingUploadGates, APassUploadsOnlyWhenAllowedAndDue) {
  const auto& c = GetParam();
  RecordingUploadRig rig(1000, c.signed_in);
  rig.app->settings.with([&](Settings& s) { s.autoClips = c.auto_clips; });
  // In lower case here and capitalised in other tests: the process name has to match either way.
  if (c.game_process) rig.processes->add(9, "league of legends.exe");
  const auto now = rig.loop.clock.unix_seconds();
  // Zero means no entry at all, so the row for a retry time already reached uses -1 to get a real
  // entry that lies in the past.
  if (c.retry_in_s) rig.state.waits[kUploadGame] = now + c.retry_in_s;
  if (c.failures) rig.state.failures[kUploadGame] = c.failures;
  if (c.paused_for_s) rig.state.pause_until = now + c.paused_for_s;
  rig.pass();
  EXPECT_EQ(rig.claims(), c.uploads ? 1u : 0u);
  auto saved = recordings::load_recording(rig.game).value();
  EXPECT_EQ(saved.footage_confirmed, c.uploads);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingUploadGates,
                         ::testing::Values(GateCase{.name = "due"},
                                           GateCase{.name = "auto clips off", .auto_clips = false, .uploads = false},
                                           GateCase{.name = "in game", .game_process = true, .uploads = false},
                                           GateCase{.name = "signed out", .signed_in = false, .uploads = false},
                                           GateCase{.name = "retry a second ahead", .retry_in_s = 1, .uploads = false},
                                           GateCase{.name = "retry time reached", .retry_in_s = -1},
                                           GateCase{.name = "five failures", .failures = 5, .uploads = false},
                                           GateCase{.name = "four failures", .failures = 4},
                                           GateCase{.name = "every upload paused", .paused_for_s = 60, .uploads = false}),
                         test::NameOfCase{});

TEST(RecordingUploadTask, APassThatThrowsIsLoggedAndTheNextPassUploads) {
  RecordingUploadRig rig;
  log::Capture logs;
  rig.processes->snapshot_throws = true;
  auto ended = std::make_shared<bool>(false);
  // The lambda captures nothing and takes its values as parameters. Parameters are kept in the
  // coroutine's own frame, whereas captures would die with the temporary lambda while the task
  // still runs.
  auto task = runtime::spawn(rig.loop.executor(), "recording upload",
                             [](RecordingUploadPeers peers, std::shared_ptr<bool> ended) -> runtime::Task<void> {
                               struct Mark {
                                 std::shared_ptr<bool> ended;
                                 // Runs when the coroutine's frame is left, by cancellation too,
                                 // so the flag shows that the task has really ended and not just
                                 // been told to.
                                 ~Mark() { *ended = true; }
                               } mark{ended};
                               co_await upload_recordings(std::move(peers));
                             }(app::recording_upload_peers(rig.app), ended));
  // Two periods hold two passes, and both throw. The second failure shows that the first did not
  // end the task.
  rig.loop.advance(2 * kRecordingUploadPeriod);
  auto failed = logs.named("recording upload pass failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].field("error"), "process table in pieces");
  EXPECT_EQ(rig.claims(), 0u);
  rig.processes->snapshot_throws = false;
  rig.loop.advance(kRecordingUploadPeriod);
  EXPECT_EQ(rig.claims(), 1u);
  // The task ends before its loop goes: a loop torn down under an upload in flight left asio a
  // cancellation handler that the next test's loop ran into.
  task.cancel();
  rig.loop.settle();
  // Bounded at ten turns, so a task that never ends fails the check below instead of hanging the
  // test.
  for (int i = 0; i < 10 && !*ended; ++i) rig.loop.wait_outside();
  EXPECT_TRUE(*ended);
}

TEST(RecordingUploadTask, AGameStartingMidPartDropsTheUpload) {
  // Large enough that the game, which starts after 500 ms, falls in the middle of the part. A full
  // send takes about 2 s, so a pass that ends within 1500 ms must have broken off.
  RecordingUploadRig rig(6'000'000);  // two seconds of paced sending
  log::Capture logs;
  rig.loop.spawn([](runtime::Clock& clock, std::shared_ptr<test::FakeProcesses> p) -> runtime::Task<void> {
    co_await clock.sleep_for(500ms);
    p->add(9, "League of Legends.exe");
  }(rig.loop.clock, rig.processes));
  const auto start = rig.loop.clock.steady();
  rig.pass();
  EXPECT_LE(rig.loop.clock.steady() - start, 1500ms);
  auto dropped = logs.named("recording upload paused: the part in flight was dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].field("match_running"), "true");
  EXPECT_EQ(dropped[0].field("game_id"), "55");
  EXPECT_TRUE(rig.site.requests_to("/api/desktop/recordings/ab12/parts/1/complete").empty());
  auto saved = recordings::load_recording(rig.game).value();
  EXPECT_FALSE(saved.footage_confirmed);
  EXPECT_TRUE(fs::exists(rig.game / "seg-1.mp4"));
  // A drop is not a failure: with no wait and no count booked, the recording is due again as soon
  // as the game is over.
  EXPECT_TRUE(rig.state.waits.empty() && rig.state.failures.empty());
}

TEST(RecordingUploadTask, AConfirmedRecordingLeavesTheCandidatesAndItsFootageGoes) {
  RecordingUploadRig rig;
  rig.pass();
  EXPECT_EQ(rig.claims(), 1u);
  auto saved = recordings::load_recording(rig.game).value();
  EXPECT_TRUE(saved.footage_confirmed);
  EXPECT_FALSE(fs::exists(rig.game / "seg-1.mp4"));
  // The second pass finds no candidate, so the number of registrations stays at one.
  rig.pass();
  EXPECT_EQ(rig.claims(), 1u);
  // The counters have been running since earlier work, so only their growth over the third pass is
  // compared.
  const auto looks = files::file_looks();
  const auto reads = recordings::index_reads();
  rig.pass();
  EXPECT_EQ(files::file_looks() - looks, 0u) << "a recording done with is not looked at again";
  EXPECT_EQ(recordings::index_reads() - reads, 0u);
}

TEST(RecordingUploadTask, WithoutAPlatformTheRecordingWaitsTenMinutesSilently) {
  RecordingUploadRig rig;
  rig.forget_platform();
  // Jobs exist, but for games 7 and 8 and on two different platforms. Neither may lend its
  // platform to game 55, so the upload cannot be registered.
  rig.app->sync_state.state.jobs.resize(2);
  rig.app->sync_state.state.jobs[0].game.game_id = 7;
  rig.app->sync_state.state.jobs[0].game.platform_id = "BR1";
  rig.app->sync_state.state.jobs[1].game.game_id = 8;
  rig.app->sync_state.state.jobs[1].game.platform_id = "NA1";
  log::Capture logs;
  rig.pass();
  EXPECT_EQ(rig.claims(), 0u);
  EXPECT_EQ(rig.state.waits[kUploadGame], rig.loop.clock.unix_seconds() + 600);
  EXPECT_TRUE(logs.events().empty());
}

// A sync run that holds the sync state (across a site call that does not end) keeps no recording
// waiting: the platform of its game comes from the jobs' last copy.
TEST(RecordingUploadTask, ASyncRunHoldingTheStateKeepsNoRecordingWaiting) {
  RecordingUploadRig rig;
  rig.forget_platform();
  rig.app->sync_state.state.jobs.resize(1);
  rig.app->sync_state.state.jobs[0].game.game_id = kUploadGame;
  rig.app->sync_state.state.jobs[0].game.platform_id = "BR1";
  // The copy must be made before the lock is taken below. Without it the pass could not learn the
  // platform and would book the ten-minute wait instead of uploading.
  state::keep_job_copies(*rig.app, rig.app->sync_state.state);
  runtime::Notify run_may_end;
  bool run_ended = false;
  rig.loop.spawn([](RecordingUploadRig& rig, runtime::Notify& may_end, bool& ended) -> runtime::Task<void> {
    auto guard = co_await rig.app->sync_state.lock.lock();
    co_await may_end.wait();
    ended = true;
  }(rig, run_may_end, run_ended));
  // Lets the spawned run take the lock first; otherwise the pass might find the state free and
  // prove nothing.
  rig.loop.settle();
  EXPECT_NO_THROW(rig.pass()) << "the recording waited for the sync run";
  // Still false after the pass, so the lock was held during the whole upload.
  EXPECT_FALSE(run_ended);
  EXPECT_EQ(rig.claims(), 1u);
  EXPECT_TRUE(recordings::load_recording(rig.game).value().footage_confirmed);
  // The run holds references to locals of this test, so it has to finish before they go out of
  // scope.
  run_may_end.notify();
  rig.loop.settle();
  EXPECT_TRUE(run_ended);
}

TEST(RecordingUploadCandidates, OldestFirstWithFootageOnDiskOnly) {
  test::TempDir root;
  auto recordings_dir = root / "recordings";
  auto make = [&](std::int64_t id, std::int64_t start_ms, const std::function<void(recordings::GameRecording&)>& more) {
    auto dir = recordings_dir / std::to_string(id);
    auto seg = root.write("recordings/" + std::to_string(id) + "/seg-1.mp4", "footage");
    auto r = recordings::new_recording(id);
    r.segments = {{seg.string(), start_ms, start_ms + 20'000}};
    if (more) more(r);
    ASSERT_TRUE(recordings::save_recording(r, dir));
  };
  make(1, 3000, {});
  make(2, 1000, {});
  // Games 3 to 6 all start earlier than 1 and 2, so one let through by mistake would appear at the
  // front of the list. This one has footage on disk but is still being recorded.
  make(3, 500, [](auto& r) { r.recording = true; });
  make(4, 600, [](auto& r) {
    r.footage_confirmed = true;
    r.clips.resize(1);  // a clip not sent yet keeps the footage
  });
  // The index still names the segment, but the file is empty and leaves nothing to send.
  make(5, 700, [&](auto& r) { fs::resize_file(r.segments[0].path, 0); });
  make(6, 800, [&](auto& r) {
    fs::remove(r.segments[0].path);
    // The link points to game 1's real footage, so a check that followed it would find a filled
    // file. A link does not count as footage.
    fs::create_symlink(root / "recordings" / "1" / "seg-1.mp4", r.segments[0].path);
  });
  std::vector<std::int64_t> ids;
  for (const auto& c : sweep_sent_footage(recordings_dir)) ids.push_back(c.recording.game_id);
  // Sorted by the start of the footage, not by id or order of creation: game 2 starts at 1000 ms,
  // game 1 at 3000 ms.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1}));
}

}  // namespace
}  // namespace tvl::tasks
