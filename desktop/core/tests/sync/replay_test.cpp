/*
 * Takes single jobs through replay_step, or a transfer through upload_replay, at the fixed time
 * kNow with a fake client and site. A job waits while the client is asked to create and download
 * the replay, becomes Local once the file is found and hashed, and is then claimed, uploaded and
 * finished on the site until it is Done. Each step does one part and sets next_at for the
 * following one, so most tests set a starting state, run one step and compare state, next_at,
 * tries and the requests made. The gate and the client's phase decide what must wait for a match.
 */
#include "sync/replay.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "support/sync_rig.hpp"
#include "sync/queue.hpp"

namespace tvl::sync {
namespace {

using test::FakeClient;
using test::FakeSite;
using test::ranked_game;
using test::kNow;

// The step's bench: the client lists game 1.
struct StepRig : test::SyncRig {
  StepRig() { client.history = {ranked_game(1)}; }
};

// Twenty seconds old by default: already due, and well under the 600 s after which the step gives
// up on a replay or record that does not turn up.
Job queued(std::int64_t created = kNow - 20) {
  Job j;
  j.game = ranked_game(1);
  j.created_at = created;
  j.next_at = created;
  return j;
}
std::optional<ReplayMetadata> meta(std::string s) { return ReplayMetadata{std::move(s), 0}; }

// A "download" answer to a Waiting job leads to the first request and costs no try. The same
// answer to a Downloading job means the earlier request brought nothing, so it counts one, as
// "error" does in either state. A match holds back requests, but an answer that can never improve,
// such as "incompatible", fails the job even then.
TEST(ReplayStep, ClientSide) {
  struct Case {
    const char* name;
    std::optional<ClientResult<std::optional<ReplayMetadata>>> answer;  // none: the client does not know it
    JobState before;
    SyncGate gate;
    const char* phase;
    std::int64_t created;
    // Time of the last create request, 0 for none.
    std::int64_t asked;
    JobState after;
    std::int64_t next_in;  // next_at - now, when the job stays active
    std::uint32_t tries;
    std::vector<std::string> posts;
  };
  // The flag tells a client that is not running from one that answered badly. The first only
  // waits, so a closed client never uses up a job's tries; the second counts one.
  const ClientError down{true, "League client not running"}, broken{false, "LCU transport error: reset"};
  const auto waiting = JobState{state::Waiting{}}, downloading = JobState{state::Downloading{}};
  // The create request goes out again after 15 s: asked 14 s ago waits, 15 s ago asks. An
  // InProgress phase blocks it under the Free gate but not under LoadingScreen. For a state the
  // step does not know, an age of 600 s still waits and 601 s fails.
  for (const auto& c : std::vector<Case>{
           {"not_running_waits", std::unexpected(down), waiting, SyncGate::Free, "None", kNow - 20, 0, waiting, 60, 0, {}},
           {"other_error_counts", std::unexpected(broken), waiting, SyncGate::Free, "None", kNow - 20, 0, waiting, 60, 1, {}},
           {"unknown_asks_create", std::nullopt, waiting, SyncGate::Free, "Lobby", kNow - 20, 0, waiting, 15, 0, {"create 1"}},
           {"unknown_in_match_waits", std::nullopt, waiting, SyncGate::InMatch, "Lobby", kNow - 20, 0, waiting, 15, 0, {}},
           {"unknown_in_progress_waits", std::nullopt, waiting, SyncGate::Free, "InProgress", kNow - 20, 0, waiting, 15, 0, {}},
           {"unknown_asked_recently", std::nullopt, waiting, SyncGate::Free, "Lobby", kNow - 20, kNow - 14, waiting, 15, 0, {}},
           {"unknown_loading_screen_asks", std::nullopt, waiting, SyncGate::LoadingScreen, "InProgress", kNow - 20, kNow - 15, waiting, 15, 0, {"create 1"}},
           {"downloading_waits", meta("downloading"), downloading, SyncGate::Free, "Lobby", kNow - 20, 0, downloading, 5, 0, {}},
           {"checking_waits", meta("checking"), downloading, SyncGate::InMatch, "Lobby", kNow - 20, 0, downloading, 5, 0, {}},
           {"download_asks", meta("download"), waiting, SyncGate::Free, "Lobby", kNow - 20, 0, downloading, 5, 0, {"download 1"}},
           {"download_again_counts", meta("download"), downloading, SyncGate::Free, "Lobby", kNow - 20, 0, downloading, 5, 1, {"download 1"}},
           {"error_counts", meta("error"), waiting, SyncGate::Free, "Lobby", kNow - 20, 0, downloading, 5, 1, {"download 1"}},
           {"download_in_match_waits", meta("download"), waiting, SyncGate::InMatch, "Lobby", kNow - 20, 0, waiting, 5, 0, {}},
           {"incompatible_fails", meta("incompatible"), waiting, SyncGate::InMatch, "Lobby", kNow - 20, 0, state::Failed{"replay incompatible"}, 0, 0, {}},
           {"expired_fails", meta("missingOrExpired"), downloading, SyncGate::Free, "Lobby", kNow - 20, 0, state::Failed{"replay missingOrExpired"}, 0, 0, {}},
           {"other_state_young_waits", meta("lost"), waiting, SyncGate::Free, "Lobby", kNow - 600, 0, waiting, 30, 0, {}},
           {"other_state_old_fails", meta("lost"), waiting, SyncGate::Free, "Lobby", kNow - 601, 0, state::Failed{"replay never offered (lost)"}, 0, 0, {}},
           {"watch_without_file_waits", meta("watch"), downloading, SyncGate::InMatch, "Lobby", kNow - 20, 0, downloading, 10, 0, {}},
       }) {
    StepRig rig;
    // Keeps the fake from producing the file on request, so a row sees the request alone and
    // "watch" finds nothing on disk.
    rig.client.download_writes_file = false;
    if (c.answer) rig.client.metadata[1] = *c.answer;
    Job job = queued(c.created);
    job.state = c.before;
    job.asked_at = c.asked;
    rig.step(job, c.gate, c.phase);
    EXPECT_EQ(job.state, c.after) << c.name;
    // A final job is not stepped again, so the 0 in those rows is only filler.
    if (is_active(c.after)) {
      EXPECT_EQ(job.next_at - kNow, c.next_in) << c.name;
    }
    EXPECT_EQ(job.tries, c.tries) << c.name;
    EXPECT_EQ(rig.client.posts, c.posts) << c.name;
    // This stamp is what holds back the next create request for 15 s.
    if (!c.posts.empty() && c.posts[0].starts_with("create")) {
      EXPECT_EQ(job.asked_at, kNow) << c.name;
    }
    // Each request is written to the download budget shared by all jobs of the state.
    if (!c.posts.empty() && c.posts[0].starts_with("download")) {
      EXPECT_EQ(rig.state.downloads, std::vector<std::int64_t>{kNow}) << c.name;
    }
  }
}

TEST(ReplayStep, DownloadKeepsFailingOnTheSixthCount) {
  StepRig rig;
  rig.client.download_writes_file = false;
  rig.client.metadata[1] = meta("download");
  Job job = queued();
  job.state = state::Downloading{};
  // One more count makes six, the limit, and the job fails before another request goes to the
  // client.
  job.tries = 5;
  rig.step(job);
  EXPECT_EQ(job.state, JobState{state::Failed{"download keeps failing"}});
  EXPECT_TRUE(rig.client.posts.empty());
}

TEST(ReplayStep, DownloadBudgetHoldsTheEleventhRequest) {
  StepRig rig;
  rig.client.metadata[1] = meta("download");
  // Ten requests from now - 3599 to now - 3590 fill the hour. The oldest leaves it at now + 1,
  // which becomes next_at; the job stays active and loses no try.
  for (int i = 0; i < 10; ++i) rig.state.downloads.push_back(kNow - 3599 + i);
  Job job = queued();
  rig.step(job);
  EXPECT_EQ(job.next_at, kNow + 1);
  EXPECT_TRUE(rig.client.posts.empty());
  rig.state.downloads.front() = kNow - 3600;  // out of the hour: the request goes, the old time is dropped
  rig.step(job);
  EXPECT_EQ(rig.client.posts, std::vector<std::string>{"download 1"});
  // Nine old times remain after the expired one is dropped, and the new request makes ten.
  EXPECT_EQ(rig.state.downloads.size(), 10u);
  EXPECT_EQ(rig.state.downloads.back(), kNow);
}

TEST(ReplayStep, FileOnDiskIsHashedAndTheTriesReset) {
  StepRig rig;
  rig.client.metadata[1] = meta("watch");
  FakeClient::write_file(rig.dir / "BR1-1.rofl", 3);
  Job job = queued();
  job.state = state::Downloading{};
  // Tries spent on the download must not count against the site: the reset gives the claim and
  // upload the full number again.
  job.tries = 3;
  rig.step(job);
  state::Local expected{(rig.dir / "BR1-1.rofl").string(), 3,
                        "12b0f0dcaefb10c02a83aa9adb025978ddb5512dc04eb39df6811c6a6bf9770c"};  // "rrr"
  EXPECT_EQ(job.state, JobState(expected));
  EXPECT_EQ(job.tries, 0u);
  // Due at once, so the claim need not wait for a delay. Hashing ends this step and the claim
  // belongs to the next.
  EXPECT_EQ(job.next_at, kNow);
}

// The file name is built from the platform id and the game id, as in BR1-1.rofl, and the id comes
// from the client's data. An id with separators, dots, lower case, a leading digit or too many
// letters fails the job before a path is made from it.
TEST(ReplayStep, PlatformIdMustNameAFileInTheFolder) {
  for (const char* platform : {"../x", "BR1/..", "br1", "A\\B", "TOOLONGPLATFORM", "1BR", ""}) {
    StepRig rig;
    // "watch" says the file should be there, which brings the step to the point where it needs the
    // name.
    rig.client.metadata[7] = meta("watch");
    Job job = queued();
    job.game = ranked_game(7, platform);
    if (job.game.platform_id.empty()) continue;
    rig.step(job);
    EXPECT_EQ(job.state, JobState{state::Failed{"replay file name refused"}}) << platform;
  }
  // The join also refuses a name that would leave the folder, whatever the check on the platform
  // id let through.
  EXPECT_FALSE(join_inside("/r", ".."));
  EXPECT_EQ(join_inside("/r", "BR1-1.rofl"), std::filesystem::path("/r/BR1-1.rofl"));
}

// A bare job knows only its game id, so the step looks for the record in the client's match
// history. Found, it replaces the bare one and its queue decides between Waiting and Skipped. Not
// found, the job waits up to an age of 600 s and fails at 601 s.
TEST(ReplayStep, BareJobFindsItsRecord) {
  struct Case {
    const char* name;
    MatchSummary in_history;
    std::int64_t created;
    JobState after;
  };
  auto unranked = ranked_game(5);
  unranked.queue_id = 450;
  for (const auto& c : {Case{"listed_and_ranked", ranked_game(5), kNow - 20, state::Waiting{}},
                        Case{"listed_queue_450", unranked, kNow - 20, state::Skipped{}},
                        Case{"unlisted_young", ranked_game(6), kNow - 600, state::Waiting{}},
                        Case{"unlisted_old", ranked_game(6), kNow - 601, state::Failed{"not in match history"}}}) {
    StepRig rig;
    rig.client.history = {c.in_history};
    Job job = queued(c.created);
    job.game = bare_summary(5, 0);
    job.state = state::Waiting{};
    rig.step(job);
    EXPECT_EQ(job.state, c.after) << c.name;
    // The record is taken over even when the game is then skipped.
    if (c.in_history.game_id == 5) {
      EXPECT_EQ(job.game, c.in_history) << c.name;
    }
    if (std::string(c.name) == "unlisted_young") {
      EXPECT_EQ(job.next_at, kNow + 30);
    }
  }
  StepRig rig;  // a final job with its record is left alone
  Job done = queued();
  done.state = state::Done{"u"};
  Job before = done;
  rig.step(done);
  EXPECT_EQ(done, before);
}

// Starts from a Local job and varies the site's answer to the claim. Being signed out waits 120 s
// and costs no try, since a later sign-in can mend it. Refusals, a missing Riot ID link, HTTP 404
// and unexpected answers fail at once.
TEST(ReplayStep, SiteSide) {
  struct Case {
    const char* name;
    std::expected<api::Ticket, api::ApiError> claim;
    SyncGate gate;
    JobState after;
    std::int64_t next_in;
    std::uint32_t tries;
  };
  // Errors that may pass, such as 503, 429 or no connection, count one try and wait 60 s. The 120
  // s named by the rate limit does not lengthen that wait.
  for (const auto& c : std::vector<Case>{
           {"sent", api::Ticket{api::TicketUpload{"https://s/x"}}, SyncGate::Free, state::Done{"https://site/match/BR1_1"}, 0, 0},
           {"already_there", api::Ticket{api::TicketDone{"https://site/m"}}, SyncGate::Free, state::Done{"https://site/m"}, 0, 0},
           {"refused", api::Ticket{api::TicketRefused{"fingerprint_mismatch"}}, SyncGate::Free, state::Failed{"refused fingerprint_mismatch"}, 0, 0},
           {"in_match_waits", api::Ticket{api::TicketUpload{"https://s/x"}}, SyncGate::InMatch, state::Local{}, 15, 0},
           {"signed_out_waits", std::unexpected(api::ApiError::signed_out()), SyncGate::Free, state::Local{}, 120, 0},
           {"not_linked_fails", std::unexpected(api::ApiError::riot_id_not_linked()), SyncGate::Free, state::Failed{"Riot ID not linked"}, 0, 0},
           {"http_404_fails", std::unexpected(api::ApiError::http(404)), SyncGate::Free, state::Failed{"platform answered HTTP 404"}, 0, 0},
           {"http_503_counts", std::unexpected(api::ApiError::http(503)), SyncGate::Free, state::Local{}, 60, 1},
           {"http_429_counts", std::unexpected(api::ApiError::http(429)), SyncGate::Free, state::Local{}, 60, 1},
           {"rate_limited_counts", std::unexpected(api::ApiError::rate_limited(120)), SyncGate::Free, state::Local{}, 60, 1},
           {"unreachable_counts", std::unexpected(api::ApiError::unreachable("timed out")), SyncGate::Free, state::Local{}, 60, 1},
           {"unexpected_fails", std::unexpected(api::ApiError::unexpected()), SyncGate::Free, state::Failed{"unexpected platform response"}, 0, 0},
       }) {
    StepRig rig;
    rig.site.claims = {c.claim};
    Job job = queued();
    job.state = state::Local{(rig.dir / "BR1-1.rofl").string(), 10, "abc"};
    auto after = c.after;
    // An empty Local in the table means "unchanged". The real value holds a path in this row's
    // temporary folder, which does not exist until the rig is built.
    if (std::holds_alternative<state::Local>(after)) after = job.state;
    rig.step(job, c.gate);
    EXPECT_EQ(job.state, after) << c.name;
    if (is_active(after)) {
      EXPECT_EQ(job.next_at - kNow, c.next_in) << c.name;
    }
    EXPECT_EQ(job.tries, c.tries) << c.name;
  }
}

TEST(ReplayStep, RefusalLogsRemakeByDuration) {
  // 200 s is logged as a remake and 300 s is not. A duration of 0 is not taken for a very short
  // game, so it gives false too.
  for (auto [duration, remake] : {std::pair{200, "true"}, std::pair{300, "false"}, std::pair{0, "false"}}) {
    StepRig rig;
    rig.site.claims = {api::Ticket{api::TicketRefused{"fingerprint_mismatch"}}};
    Job job = queued();
    job.game.game_duration_s = duration;
    job.state = state::Local{"/r/BR1-1.rofl", 10, "abc"};
    log::Capture capture;
    rig.step(job);
    auto events = capture.named("replay refused: fingerprint_mismatch (another account on this PC, or a remake?)");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("remake"), remake);
    EXPECT_EQ(events[0].level, log::Level::Warn);
  }
}

TEST(ReplayStep, MatchStartingDuringTheUploadDropsItWithinATick) {
  StepRig rig;
  rig.site.upload_takes = std::chrono::seconds(30);
  // Stands for the start of a match: the step's stop check reads it through the lambda below each
  // time it is called.
  bool match = false;
  Job job = queued();
  job.state = state::Local{"/r/BR1-1.rofl", 10, "abc"};
  // Put together by hand so the stop check can change its answer while the step is running.
  StepInputs in{rig.loop.clock, rig.client, rig.site, "Lobby", kNow, SyncGate::Free, [&] { return match; }};
  bool finished = false;
  // The references are passed as parameters and not captured. A coroutine keeps its parameters in
  // its frame, but captures live in the lambda object, which is gone once this statement ends
  // while the task still runs.
  rig.loop.spawn([](StepInputs& in, Job& job, test::SyncRig& rig, bool& finished) -> runtime::Task<void> {
    co_await replay_step(in, job, rig.state.downloads, rig.state.up_bps);
    finished = true;
  }(in, job, rig, finished));
  rig.loop.advance(std::chrono::seconds(2));
  EXPECT_FALSE(finished);
  match = true;
  auto at = rig.loop.clock.steady();
  // A quarter of a second is the longest the upload may go on after the match starts.
  rig.loop.advance(std::chrono::milliseconds(250));
  EXPECT_TRUE(finished);
  EXPECT_LE(rig.loop.clock.steady() - at, std::chrono::milliseconds(250));
  // The 15 s count from the time given in the inputs, not from the moment of the drop some 2 s
  // later.
  EXPECT_EQ(job.next_at, kNow + 15);
  EXPECT_EQ(rig.site.finish_calls, 0);
  // A dropped transfer must give no speed, for an unfinished one would yield a wrong figure.
  EXPECT_EQ(rig.state.up_bps, 0u);
  rig.loop.advance(std::chrono::seconds(60));
  EXPECT_EQ(rig.site.uploads_finished, 0);  // the transfer was cancelled
}

TEST(UploadReplay, MeasuresUnpacedSpeedAndPaces) {
  struct Case {
    runtime::Duration takes;
    std::optional<std::uint64_t> pace;
    std::uint64_t up_bps_after;
  };
  // 10,000,000 bytes in 4 s give 2,500,000 bytes per second. The 40 ms transfer is too short to
  // measure, and a paced one shows the pace instead of the line, so both leave the old value.
  for (auto c : {Case{std::chrono::seconds(4), std::nullopt, 2'500'000}, Case{std::chrono::milliseconds(40), std::nullopt, 7},
                 Case{std::chrono::seconds(4), 262'144, 7}}) {
    StepRig rig;
    rig.site.upload_takes = c.takes;
    // Any value that no measurement here would give, so an untouched speed can be told from a new
    // one.
    std::uint64_t up = 7;
    api::ReplayUpload claim{"BR1", 1, 420, 10'000'000, "abc"};
    auto result = rig.loop.run(upload_replay(rig.loop.clock, rig.site, claim, "/r/f", c.pace, StopCheck{},
                                             rig.loop.clock.steady(), up, 10'000'000));
    EXPECT_TRUE(std::holds_alternative<outcome::Done>(result));
    EXPECT_EQ(up, c.up_bps_after);
  }
  StepRig rig;
  rig.site.finish_answer = std::unexpected(api::ApiError::http(500));
  std::uint64_t up = 0;
  api::ReplayUpload claim{"BR1", 1, 420, 10'000'000, "abc"};
  auto result = rig.loop.run(upload_replay(rig.loop.clock, rig.site, claim, "/r/f", std::nullopt, StopCheck{},
                                           rig.loop.clock.steady(), up, 10'000'000));
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(result));
  EXPECT_EQ(std::get<outcome::Failed>(result).error, api::ApiError::http(500));
  EXPECT_EQ(up, 2'500'000u);  // measured before the finish failed

  // The pace is half the measured speed, kept between 131,072 and 1,048,576: 100,000 halves to
  // 50,000 and is raised, 4,000,000 halves to 2,000,000 and is cut. With no measurement yet, 0, it
  // is 262,144.
  for (auto [measured, pace] : {std::pair<std::uint64_t, std::uint64_t>{0, 262'144}, {100'000, 131'072},
                                {1'000'000, 500'000}, {4'000'000, 1'048'576}})
    EXPECT_EQ(loading_screen_pace(measured), pace) << measured;
}

}  // namespace
}  // namespace tvl::sync
