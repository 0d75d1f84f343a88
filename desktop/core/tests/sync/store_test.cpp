/*
 * Checks how the sync state is written to disk and read back. Saving is compared with golden files
 * and with a reload of the same file, for an empty state and for one with a job of every kind.
 * Loading is tried on hand-written texts: a file that cannot be read gives the empty state and is
 * moved aside with one log event, while a missing or empty file gives the empty state without a
 * word. Each test works in its own temporary folder.
 */
#include "sync/store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "support/case_name.hpp"

namespace tvl::sync {
namespace {

namespace fs = std::filesystem;
// Taken from the source tree, so the tests find the files whatever folder they are run from.
const fs::path kGolden = fs::path(TVL_SOURCE_DIR) / "desktop/core/tests/sync/golden";

// Fills the summary by position, so a new or moved field in MatchSummary has to be followed here.
// The creation time is in milliseconds, the duration in seconds.
MatchSummary game(std::int64_t id) {
  return {id, 420, "BR1", 1'700'000'000'000, 1834, "MATCHED_GAME", "14.3.555.1"};
}

// One job in every state, with every optional field set somewhere.
SyncState full_state() {
  SyncState s;
  // Appends in call order, so s.jobs[n] is game n + 1; the lines further down that set single
  // fields rely on it.
  auto job = [&](std::int64_t id, JobState st) {
    Job j;
    j.game = game(id);
    j.state = std::move(st);
    j.created_at = 1'700'000'100;
    j.next_at = 1'700'000'160;
    s.jobs.push_back(std::move(j));
  };
  job(1, state::Waiting{});
  job(2, state::Downloading{});
  job(3, state::Local{"/data/replays/BR1-3.rofl", 12'345'678, std::string(64, 'a')});
  job(4, state::Done{"https://tovrel.example/match/BR1_4"});
  job(5, state::Failed{"replay incompatible"});
  job(6, state::Skipped{});
  s.jobs[1].tries = 2;
  s.jobs[1].asked_at = 1'700'000'120;
  s.jobs[1].seen = "download";
  s.jobs[4].revivals = 1;
  s.jobs[4].failed_at = 1'700'000'150;
  s.jobs[0].needs_account = true;
  s.jobs[5].notified = true;
  // Emptied on purpose, so the golden file also fixes how a summary without type and version is
  // written.
  s.jobs[5].game.game_type.clear();
  s.jobs[5].game.game_version.clear();
  s.live_game = GamePair{7, 440};
  s.synced = {4, 11};
  s.downloads = {1'700'000'050, 1'700'000'120};
  s.up_bps = 2'500'000;
  return s;
}

TEST(SyncStore, EmptyAndFullStatesWriteTheGoldenFiles) {
  for (auto [name, state] : {std::pair{"sync-empty.json", SyncState{}}, std::pair{"sync-full.json", full_state()}}) {
    tvl::test::TempDir dir;
    auto file = dir / "sync.json";
    ASSERT_TRUE(save_sync_state(state, file));
    // Compares the whole text, so a change of key order, spacing or number format fails here even
    // if the file would still load.
    EXPECT_EQ(tvl::test::TempDir::read(file), tvl::test::TempDir::read(kGolden / name)) << name;
    // The name used while writing must be gone after a successful save.
    EXPECT_FALSE(fs::exists(dir / "sync.tmp"));
    EXPECT_EQ(load_sync_state(file), state) << name;
    auto compact = sync_state_compact(state);
    ASSERT_TRUE(compact);
    // The compact form must hold the same content as the file, only without its layout: the file's
    // text is parsed and written out compactly to compare.
    EXPECT_EQ(*compact, json::write_compact(*json::parse_ordered(tvl::test::TempDir::read(file))));
  }
}

struct LoadCase {
  const char* name;
  std::string text;
  bool readable;  // false: the empty state and the file kept aside
};
using tvl::test::PrintTo;

// The inside of a job object without its braces: the cases open the job, put this first and add
// the remaining keys. It has no game type or version, and the readable cases show that both may be
// missing.
constexpr const char* kGameJson = R"("game":{"game_id":9,"queue_id":420,"platform_id":"BR1","game_creation":0,"game_duration_s":0})";

class LoadSyncState : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadSyncState, ReadsOrKeepsTheFileAside) {
  tvl::test::TempDir dir;
  auto file = dir.write("sync.json", GetParam().text);
  // Made before the load, as it has to be there when the event is logged.
  log::Capture capture;
  auto state = load_sync_state(file);
  if (GetParam().readable) {
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(capture.named("sync state unreadable, kept aside").empty());
  } else {
    EXPECT_EQ(state, SyncState{});
    EXPECT_FALSE(fs::exists(file));
    // The set-aside file keeps its exact text, so nothing the member had is lost when the state
    // starts out empty.
    EXPECT_EQ(tvl::test::TempDir::read(dir / "sync.json.bad"), GetParam().text);
    EXPECT_EQ(capture.named("sync state unreadable, kept aside").size(), 1u);
  }
}

// Most unreadable cases differ from a readable one by a single detail: job_without_tries is
// job_defaults with "tries" left out. Unknown keys are passed over, but a missing required key, a
// second "jobs" key, an unknown state kind or a negative size makes the whole file unreadable, not
// just the one job.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSyncState,
    testing::Values(
        LoadCase{"only_jobs", R"( {"jobs":[]} )", true},
        LoadCase{"unknown_keys", R"({"jobs":[],"future":1,"up_bps":3})", true},
        LoadCase{"job_defaults", (std::string(R"({"jobs":[{)") + kGameJson +
                                  R"(,"state":{"kind":"waiting"},"tries":0,"createdAt":1,"nextAt":2}]})")
                                     ,
                 true},
        LoadCase{"no_jobs", R"({"live_game":null})", false},
        LoadCase{"not_json", "{jobs", false},
        LoadCase{"trailing_text", R"({"jobs":[]} x)", false},
        LoadCase{"duplicate_key", R"({"jobs":[],"jobs":[]})", false},
        LoadCase{"job_without_tries", (std::string(R"({"jobs":[{)") + kGameJson +
                                       R"(,"state":{"kind":"waiting"},"createdAt":1,"nextAt":2}]})")
                                          ,
                 false},
        LoadCase{"local_without_size", (std::string(R"({"jobs":[{)") + kGameJson +
                                        R"(,"state":{"kind":"local","path":"p","sha256":"x"},"tries":0,"createdAt":1,"nextAt":2}]})")
                                           ,
                 false},
        LoadCase{"unknown_kind", (std::string(R"({"jobs":[{)") + kGameJson +
                                  R"(,"state":{"kind":"lost"},"tries":0,"createdAt":1,"nextAt":2}]})")
                                     ,
                 false},
        LoadCase{"negative_size", (std::string(R"({"jobs":[{)") + kGameJson +
                                   R"(,"state":{"kind":"local","path":"p","size":-1,"sha256":"x"},"tries":0,"createdAt":1,"nextAt":2}]})")
                                      ,
                 false},
        LoadCase{"game_without_platform",
                 R"({"jobs":[{"game":{"game_id":9,"queue_id":420,"game_creation":0,"game_duration_s":0},"state":{"kind":"waiting"},"tries":0,"createdAt":1,"nextAt":2}]})",
                 false}),
    tvl::test::NameOfCase{});

TEST(SyncStore, JobDefaultsWhenOptionalKeysAreMissing) {
  tvl::test::TempDir dir;
  auto file = dir.write("sync.json", std::string(R"({"jobs":[{)") + kGameJson +
                                         R"(,"state":{"kind":"waiting"},"tries":1,"createdAt":1,"nextAt":2}]})");
  auto state = load_sync_state(file);
  ASSERT_EQ(state.jobs.size(), 1u);
  Job expected;
  expected.game = bare_summary(9, 420);
  // The summary built from two ids has no such platform, so it is set by hand to match the JSON.
  expected.game.platform_id = "BR1";
  expected.tries = 1;
  expected.created_at = 1;
  expected.next_at = 2;
  // Compares the whole job, so a wrong default in any field that the text leaves out shows up
  // here.
  EXPECT_EQ(state.jobs[0], expected);
  EXPECT_FALSE(state.live_game);
}

TEST(SyncStore, MissingOrEmptyFileGivesTheEmptyStateSilently) {
  tvl::test::TempDir dir;
  log::Capture capture;
  EXPECT_EQ(load_sync_state(dir / "sync.json"), SyncState{});
  auto empty = dir.write("sync.json", "");
  EXPECT_EQ(load_sync_state(empty), SyncState{});
  // Unlike text that does not parse, an empty file stays where it is and gets no .bad copy.
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_TRUE(capture.events().empty());
}

TEST(SyncStore, LocalPathThatIsNotTextIsNotWritten) {
  tvl::test::TempDir dir;
  SyncState s;
  Job job;
  job.game = game(1);
  // The byte 0xff never occurs in UTF-8. The escape ends at the dot because a dot is not a hex
  // digit; a letter from a to f in its place would be read as part of the escape.
  job.state = state::Local{"/tmp/\xff.rofl", 1, "x"};
  s.jobs.push_back(job);
  auto saved = save_sync_state(s, dir / "sync.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(store_error_display(saved.error()), "path contains invalid UTF-8 characters");
  // The compact form refuses the same state, so neither way of writing lets the bad path through.
  EXPECT_FALSE(sync_state_compact(s));
  // The save fails before anything appears under the final name.
  EXPECT_FALSE(fs::exists(dir / "sync.json"));
}

}  // namespace
}  // namespace tvl::sync
