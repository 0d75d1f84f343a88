// Clip store operations on saved game folders.
#include "clips/store.hpp"

#include <gtest/gtest.h>

#include "files/file_mark.hpp"
#include "support/recording_rig.hpp"

namespace tvl::clips {

using recordings::Clip;
namespace {

namespace fs = std::filesystem;

// One game folder under a recordings root. The members are initialised in the order they are
// declared, each path built from the one before, so they must not be reordered.
struct Store {
  test::TempDir root;
  fs::path recordings = root / "recordings";
  fs::path game = recordings / "77";
  Store() { fs::create_directories(game); }
  // The ASSERT ends this helper alone: a failed save is reported, but the calling test carries on.
  void save(const GameRecording& r) { ASSERT_TRUE(recordings::save_recording(r, game)); }
  GameRecording saved() const { return recordings::load_recording(game).value(); }
};

TEST(MarkClipSent, UploadsTakesThePlatformAndQueuesRetiredCopies) {
  Store s;
  auto r = test::synced_recording(s.game);
  // The second clip is a retired copy: marked deleted and replaced by the first.
  r.clips = {test::make_clip("a"), test::make_clip("b", {}, [&](Clip& c) { c.deleted = true; c.superseded_by = "a"; })};
  r.server_deletes = {"srv-b"};
  s.save(r);
  EXPECT_TRUE(mark_clip_sent(s.game, "BR1", "srv-a", "a"));
  EXPECT_TRUE(mark_clip_sent(s.game, "BR1", "srv-b", "b"));
  // A clip id the folder does not hold still counts as success, and the platform is taken from the
  // call all the same, which is why NA1 is what remains below.
  EXPECT_TRUE(mark_clip_sent(s.game, "NA1", "srv-x", "missing"));
  auto out = s.saved();
  EXPECT_EQ(out.platform_id, "NA1");
  EXPECT_TRUE(out.clips[0].uploaded);
  EXPECT_EQ(out.clips[0].server_id, "srv-a");
  // Sending the retired copy queues its server id for deletion. That id was in the list from the
  // start and is not added twice.
  EXPECT_EQ(out.server_deletes, (std::vector<std::string>{"srv-b"}));
  EXPECT_FALSE(mark_clip_sent(s.root / "none", "BR1", "x", "a"));
  fs::create_directories(s.game / "segments.json.tmp");  // the save cannot write its file
  EXPECT_FALSE(mark_clip_sent(s.game, "BR1", "srv-a", "a"));
  EXPECT_FALSE(settle_link_owed(s.game, "a"));
}

TEST(EditSavedClip, DeletionMarkAndTheServerIdToDelete) {
  Store s;
  auto r = test::synced_recording(s.game);
  // Three states: uploaded with a server id, uploaded without one, and holding a server id without
  // being uploaded. The first alone has something to delete on the server.
  r.clips = {test::make_clip("up", {}, [&](Clip& c) { c.uploaded = true; c.server_id = "srv-1"; }), test::make_clip("bare", {}, [&](Clip& c) { c.uploaded = true; }),
             test::make_clip("local", {}, [&](Clip& c) { c.server_id = "srv-2"; })};
  s.save(r);
  EXPECT_EQ(edit_saved_clip(s.recordings, "up", true)->server_id, "srv-1");
  EXPECT_EQ(edit_saved_clip(s.recordings, "bare", true)->server_id, std::nullopt);
  EXPECT_EQ(edit_saved_clip(s.recordings, "local", true)->server_id, std::nullopt);
  EXPECT_EQ(edit_saved_clip(s.recordings, "nope", true), std::unexpected(EditFailure::NotFound));
  // The id is handed out while the clip carries its deletion mark. Taking the mark back, as done
  // below, makes the same call return nothing.
  EXPECT_EQ(server_id_to_delete(s.recordings, "up"), "srv-1");
  EXPECT_EQ(server_id_to_delete(s.recordings, "local"), std::nullopt);
  ASSERT_TRUE(edit_saved_clip(s.recordings, "up", false));
  EXPECT_EQ(server_id_to_delete(s.recordings, "up"), std::nullopt);
  EXPECT_FALSE(s.saved().clips[0].deleted);
  fs::create_directories(s.game / "segments.json.tmp");  // the save cannot write its file
  EXPECT_EQ(edit_saved_clip(s.recordings, "up", true), std::unexpected(EditFailure::NotSaved));
  // The edit failed to save, so the index on disk still has the clip unmarked.
  EXPECT_FALSE(s.saved().clips[0].deleted);
}

TEST(ExpireOldClips, AgeUploadAndRecordingState) {
  const std::int64_t now = 1'800'000'000'000;
  const std::int64_t day = 86'400'000;
  Store s;
  // Writes a video and its picture and sets the written time of the video, since that is the time
  // the age is measured from.
  auto file = [&](const std::string& name, std::int64_t written) {
    auto p = s.root.write("clips/" + name + ".mp4", "x");
    s.root.write("clips/" + name + ".jpg", "j");
    test::TempDir::written_at(p, written);
    return p.string();
  };
  auto r = test::synced_recording(s.game);
  r.awaiting_moments = false;
  // Exactly seven days old is still kept; the next clip is one second older and expires. The third
  // is far older but was not uploaded, and the last has no file at all.
  r.clips = {test::make_clip("seven", file("seven", now - 7 * day), [&](Clip& c) { c.uploaded = true; }),
             test::make_clip("older", file("older", now - 7 * day - 1000), [&](Clip& c) { c.uploaded = true; }),
             test::make_clip("unsent", file("unsent", now - 30 * day)),
             test::make_clip("gone", (s.root / "clips" / "gone.mp4").string())};
  s.save(r);
  // While a game is being cut its clips are left alone, even those that are due to go.
  auto busy = r;
  busy.cutting = true;
  s.save(busy);
  EXPECT_EQ(expire_old_clips(s.recordings, now, 7, false), 0u);
  s.save(r);
  // The two are the clip past its age and the one whose file is missing. The unsent clip stays in
  // spite of its 30 days.
  EXPECT_EQ(expire_old_clips(s.recordings, now, 7, false), 2u);
  auto left = s.saved();
  ASSERT_EQ(left.clips.size(), 2u);
  EXPECT_EQ(left.clips[0].id, "seven");
  EXPECT_EQ(left.clips[1].id, "unsent");
  // The picture beside the video is removed along with it.
  EXPECT_FALSE(fs::exists(s.root / "clips" / "older.jpg"));
  // With the last argument true, not being uploaded no longer protects a clip, so the 30 day old
  // one goes. The one at exactly seven days remains.
  EXPECT_EQ(expire_old_clips(s.recordings, now, 7, true), 1u);
  EXPECT_EQ(s.saved().clips.size(), 1u);
}

// Expiry and the clip list at rest look at no file and read no index again; a clip file deleted
// by hand is seen at the next expiry, which removes its record.
TEST(ExpireOldClips, AClipDeletedByHandIsSeenWhileTheRestIsNotLookedAtAgain) {
  const std::int64_t now = 1'800'000'000'000;
  Store s;
  auto r = test::synced_recording(s.game);
  r.awaiting_moments = false;
  for (auto id : {"a", "b", "c"}) {
    auto file = s.root.write(std::string("clips/") + id + ".mp4", "x");
    test::TempDir::written_at(file, now - 86'400'000);
    r.clips.push_back(test::make_clip(id, file.string(), [&](Clip& c) { c.uploaded = true; }));
  }
  s.save(r);
  // This first expiry and listing do the real looking. The counters are read after them, so the
  // repeated calls below must add nothing.
  EXPECT_EQ(expire_old_clips(s.recordings, now, 7, false), 0u);
  EXPECT_EQ(list_all_clips(s.recordings).size(), 3u);
  const auto looks = files::file_looks();
  const auto reads = recordings::index_reads();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(expire_old_clips(s.recordings, now, 7, false), 0u);
    EXPECT_EQ(list_all_clips(s.recordings).size(), 3u);
  }
  EXPECT_EQ(files::file_looks(), looks);
  EXPECT_EQ(recordings::index_reads(), reads);

  fs::remove(s.root / "clips/b.mp4");
  // The clips are one day old, well within the seven, so the count of 1 comes from the missing
  // file and not from age.
  EXPECT_EQ(expire_old_clips(s.recordings, now, 7, false), 1u);
  std::vector<std::string> left;
  for (const auto& c : s.saved().clips) left.push_back(c.id);
  EXPECT_EQ(left, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list_all_clips(s.recordings).size(), 2u);
}

TEST(ListAllClips, RowsFlagsAndUploadOrder) {
  Store s;
  EXPECT_TRUE(list_all_clips(s.root / "missing").empty());
  auto r = test::synced_recording(s.game);
  // The capital letter matters: a tag named Trade does not make its clip favoured, while combo in
  // lower case does.
  recordings::MomentTag trade{"m", "Trade", std::nullopt, std::nullopt};
  recordings::MomentTag combo{"m", "combo", std::nullopt, std::nullopt};
  r.clips = {test::make_clip("late", {}, [&](Clip& c) { c.start_s = 50; }), test::make_clip("capital", {}, [&](Clip& c) { c.start_s = 40; c.tags = {trade}; }),
             test::make_clip("fav", {}, [&](Clip& c) { c.start_s = 60; c.tags = {combo}; }),
             test::make_clip("req", {}, [&](Clip& c) { c.start_s = 10; c.request_id = "r"; })};
  s.save(r);
  auto rows = list_all_clips(s.recordings);
  ASSERT_EQ(rows.size(), 4u);
  // Before sorting, the rows stand in the order of the saved clips, so index 1 is the one tagged
  // Trade and index 2 the one tagged combo.
  EXPECT_FALSE(rows[1].favoured);
  EXPECT_TRUE(rows[2].favoured);
  EXPECT_TRUE(rows[3].row.requested);
  EXPECT_FALSE(rows[0].row.requested);
  sort_for_upload(rows);
  std::vector<std::string> order;
  for (const auto& e : rows) order.push_back(e.row.id);
  // Favoured clips come first, then requested ones, then the rest. The favoured clip leads
  // although it starts latest, at 60 s, and the clip at 40 s goes ahead of the one at 50 s, the
  // reverse of their saved order.
  EXPECT_EQ(order, (std::vector<std::string>{"fav", "req", "capital", "late"}));
}

}  // namespace
}  // namespace tvl::clips
