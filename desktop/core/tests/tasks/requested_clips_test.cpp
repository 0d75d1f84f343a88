// The coach-requested clips pass against the fake site and saved game folders, with a cutter
// double.
#include "tasks/requested_clips.hpp"

#include <gtest/gtest.h>

#include "support/app_rig.hpp"
#include "support/recording_rig.hpp"
#include "log/log.hpp"

namespace tvl::tasks {
namespace {

namespace fs = std::filesystem;
using state::Status;
using test::answer;

// An app with a stored token, one synced recording for game 77 and a cutter double that notes the
// output path of each cut. Passes on the same rig share its saved index, so a later pass sees the
// clips of an earlier one.
struct RequestRig : test::AppRig {
  fs::path game = dir / "recordings" / "77";
  fs::path clips = dir / "clips";
  test::FakeCutter cut;
  RequestRig() {
    store_token();
    fs::create_directories(game);
    fs::create_directories(clips);
    EXPECT_TRUE(recordings::save_recording(test::synced_recording(game), game));
  }
  // The list is the raw text of a JSON array, placed unescaped in the answer.
  void requests(const std::string& list) {
    site.route("GET", "/api/desktop/clip-requests", answer(200, R"({"requests":)" + list + "}"));
  }
  void pass() { loop.run(cut_requested_clips(folder(), app->api, cut.cutter())); }
  recordings::GameRecording saved() const { return recordings::load_recording(game).value(); }
};

// The id goes in unescaped, so it must hold no quote or backslash. std::to_string writes the times
// with six decimals, 10 as 10.000000, which is still a valid JSON number.
std::string request(const std::string& id, std::int64_t game, double start, double end) {
  return R"({"id":")" + id + R"(","platformId":"BR1","gameId":)" + std::to_string(game) + R"(,"startS":)" +
         std::to_string(start) + R"(,"endS":)" + std::to_string(end) + "}";
}

// Of the four requests only r1 and r2 become clips. The id ../x is not a plain one, and r3 names
// game 99, which has no saved folder. r2 asks for 30 to 130, and the 60 s limit moves its end to
// 30 + 60 = 90.
TEST(CoachRequestedClips, EachRequestOnceAsItsOwnClipAndOnlyPlainIdsNameFiles) {
  RequestRig rig;
  rig.requests("[" + request("r1", 77, 10, 20) + "," + request("r2", 77, 30, 130) + "," + request("../x", 77, 50, 60) +
               "," + request("r3", 99, 10, 20) + "]");
  log::Capture logs;
  rig.pass();
  auto saved = rig.saved();
  ASSERT_EQ(saved.clips.size(), 2u);
  EXPECT_EQ(saved.clips[0].id, "req-r1");
  EXPECT_EQ(saved.clips[0].request_id, "r1");
  EXPECT_EQ(saved.clips[1].id, "req-r2");
  EXPECT_EQ(saved.clips[1].end_s, 90);  // at most 60 s of game time
  EXPECT_EQ(rig.cut.outputs, (std::vector<fs::path>{rig.clips / "req-r1.mp4", rig.clips / "req-r2.mp4"}));
  // The walk covers the whole temporary directory and not just the clips folder, because an id
  // with a path in it could put its file, x.mp4, somewhere else.
  for (const auto& entry : fs::recursive_directory_iterator(rig.dir.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().filename().string().find("x."), std::string::npos) << entry.path();
    }
  }
  auto cut = logs.named("coach-requested clips cut");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].field("made"), "2");
  // Two clips were made but the change is announced once, for the pass as a whole.
  EXPECT_EQ(rig.changed_events(), 1u);

  // The site sends the same requests again: nothing new, nothing said.
  rig.pass();
  EXPECT_EQ(rig.saved().clips.size(), 2u);
  EXPECT_EQ(rig.cut.outputs.size(), 2u);
  EXPECT_EQ(logs.named("coach-requested clips cut").size(), 1u);
  EXPECT_EQ(rig.changed_events(), 1u);
}

// The index on disk changes between the start of the pass and the saving of the clip. A pass that
// wrote back the copy it had read before the cut would lose footage_confirmed, so the clip has to
// be added to the index as it stands after the cut.
TEST(CoachRequestedClips, AnotherWritersChangeToTheSameIndexSurvives) {
  RequestRig rig;
  rig.requests("[" + request("r1", 77, 10, 20) + "]");
  auto inner = rig.cut.cutter();
  // The recording upload marks the footage confirmed while the clip is being cut.
  clips::Cutter racing = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    auto r = recordings::load_recording(rig.game).value();
    r.footage_confirmed = true;
    EXPECT_TRUE(recordings::save_recording(r, rig.game));
    return inner(pieces, out);
  };
  rig.loop.run(cut_requested_clips(rig.folder(), rig.app->api, racing));
  auto saved = rig.saved();
  EXPECT_TRUE(saved.footage_confirmed);
  ASSERT_EQ(saved.clips.size(), 1u);
  EXPECT_EQ(saved.clips[0].id, "req-r1");
}

// The cutter double marks a game as in progress during the first cut. That cut still finishes and
// its clip is saved, but the second request is not started.
TEST(CoachRequestedClips, CutUnderAWorkGuardAndNeverWhileAGameRuns) {
  RequestRig rig;
  rig.requests("[" + request("r1", 77, 10, 20) + "," + request("r2", 77, 30, 40) + "]");
  auto inner = rig.cut.cutter();
  std::vector<std::uint64_t> guards_seen;
  clips::Cutter starting_a_game = [&](const std::vector<media::CutPiece>& pieces, const fs::path& out) {
    guards_seen.push_back(rig.app->status.get().work_count);
    rig.app->status.with([](state::Status& s) { s.client = "InProgress"; });  // a game starts during the cut
    return inner(pieces, out);
  };
  rig.loop.run(cut_requested_clips(rig.folder(), rig.app->api, starting_a_game));
  // One entry means the cutter ran once, and its value of 1 means a single guard was held during
  // the cut.
  EXPECT_EQ(guards_seen, std::vector<std::uint64_t>{1});
  EXPECT_EQ(rig.app->status.get().work_count, 0u);
  ASSERT_EQ(rig.saved().clips.size(), 1u);  // the second request waits for a pass after the game

  rig.pass();
  // A pass begun while the client still says InProgress adds no cut. Once it says None, the next
  // pass makes the clip that was left over.
  EXPECT_EQ(rig.cut.outputs.size(), 1u);
  rig.app->status.with([](state::Status& s) { s.client = "None"; });
  rig.pass();
  EXPECT_EQ(rig.saved().clips.size(), 2u);
}

TEST(CoachRequestedClips, NothingIsCutWhenTheSiteFailsOrAsksForNothing) {
  // 200 stands for a site that answers with an empty list, 500 and 401 for one that refuses. Each
  // status gets a fresh rig, so no state carries over.
  for (int status : {200, 500, 401}) {
    RequestRig rig;
    if (status == 200)
      rig.requests("[]");
    else
      rig.site.route("GET", "/api/desktop/clip-requests", answer(status, "{}"));
    // The write time shows whether the index was saved again, even with the same content.
    auto before = fs::last_write_time(rig.game / "segments.json");
    log::Capture logs;
    rig.pass();
    EXPECT_TRUE(rig.cut.outputs.empty()) << status;
    EXPECT_TRUE(logs.named("coach-requested clips cut").empty()) << status;
    EXPECT_EQ(rig.changed_events(), 0u) << status;
    EXPECT_EQ(fs::last_write_time(rig.game / "segments.json"), before) << status;
  }
}

}  // namespace
}  // namespace tvl::tasks
