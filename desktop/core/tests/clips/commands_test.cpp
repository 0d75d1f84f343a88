// The clip commands against the fake site, the fake shell's file opener and saved game folders,
// on the virtual clock.
#include "clips/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "log/log.hpp"
#include "support/app_rig.hpp"
#include "app/commands.hpp"
#include "support/recording_rig.hpp"
#include "clips/store.hpp"
#include "support/case_name.hpp"
#include "support/ffprobe.hpp"
#include "support/numbered_video.hpp"
#include "support/process.hpp"
#include "text/encode.hpp"

namespace tvl::clips {
namespace {

using app::dispatch_command;

namespace fs = std::filesystem;
using test::make_clip;
using test::answer;

constexpr const char* kSiteClip = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kServerCopy = "bbbbbbbb-0000-0000-0000-000000000002";

// A signed-in app on the virtual clock whose deletion queue, clips and recordings live in one
// temporary folder. The token is stored here because cloud_clips answers "signed out" without one,
// and the shell manages the app so that dispatched commands work on the same state the tests
// inspect.
struct ClipRig : test::AppRig {
  ClipRig() {
    app->clip_deletes.path = dir / "clip-deletes.json";
    store_token();
    shell.manage(app);
  }
  fs::path game_dir(std::int64_t game) const { return dir / "recordings" / std::to_string(game); }
  fs::path clip_file(const std::string& id) const { return dir / "clips" / (id + ".mp4"); }
  // A saved recording of `game` whose first segment starts at `start_ms`, holding these clips.
  void save_game(std::int64_t game, std::int64_t start_ms, std::vector<recordings::Clip> list) {
    // The folder has to exist before the index is saved into it. The single segment lasts 60 s,
    // and callers vary its start to make one recording newer than another. A failed ASSERT leaves
    // only this helper, so the test itself would run on.
    fs::create_directories(game_dir(game));
    auto r = recordings::new_recording(game);
    r.segments = {{(game_dir(game) / "seg-1.mp4").string(), start_ms, start_ms + 60'000}};
    r.clips = std::move(list);
    ASSERT_TRUE(recordings::save_recording(r, game_dir(game)));
  }
  recordings::GameRecording saved(std::int64_t game) const { return recordings::load_recording(game_dir(game)).value(); }
  std::vector<clips::Pending> queue() const { return app->clip_deletes.entries.get(); }
  std::size_t deletes_sent() const {
    std::size_t n = 0;
    for (const auto& r : site.requests()) n += r.request.method == "DELETE";
    return n;
  }
  // Dispatches like a page and runs the call (for the commands that do not wait on the site).
  std::shared_ptr<test::FakeReply> call(std::string command, json::Json args) {
    auto c = test::FakeShell::call(std::move(command), std::move(args));
    // The reply is kept before the call is moved away, because the command answers through it:
    // value on success, error on refusal.
    auto reply = std::static_pointer_cast<test::FakeReply>(c.reply);
    EXPECT_TRUE(dispatch_command(shell, std::move(c)));
    loop.settle();
    return reply;
  }
  // Settles the loop until `done`, while the site's answers come in on their own thread.
  bool until(const std::function<bool()>& done) {
    return test::eventually([&] {
      loop.settle();
      return done();
    });
  }
};

void put(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

recordings::Clip local(std::string id, const fs::path& file, const std::function<void(recordings::Clip&)>& more = {}) {
  return make_clip(std::move(id), file.string(), more);
}
// The site knows this clip by kServerCopy rather than by its local id, which lets the tests tell
// which of the two ids was queued.
recordings::Clip uploaded(std::string id, const fs::path& file) {
  return local(std::move(id), file, [](recordings::Clip& c) {
    c.uploaded = true;
    c.server_id = kServerCopy;
  });
}

// Each row decodes a query, runs it and compares the exact target the site received. A null member
// and a missing one both leave the parameter out, and a member the query does not know is ignored.
// A match or kind that fails its check is dropped by itself: with match B_1 and kind death,
// kind=death is still sent.
TEST(CloudClips, TheQueryIsCheckedAndEncodedBeforeItReachesTheSite) {
  struct Case {
    std::string name;
    json::Json query;
    std::string target;
  };
  const std::string long_cursor(513, 'c');
  for (const auto& c : std::vector<Case>{
           {"all null", {{"match", nullptr}, {"kind", nullptr}, {"cursor", nullptr}}, "/api/desktop/clips"},
           {"all missing, unknown member", {{"extra", 1}}, "/api/desktop/clips"},
           {"match and cursor", {{"match", "BR1_1234567890"}, {"cursor", "a b/c"}},
            "/api/desktop/clips?match=BR1_1234567890&cursor=a+b%2Fc"},
           {"kill", {{"kind", "kill"}}, "/api/desktop/clips?kind=kill"},
           {"refused values are left out",
            {{"match", "br1_1"}, {"kind", "trade"}, {"cursor", long_cursor}},
            "/api/desktop/clips"},
           {"one-character platform", {{"match", "B_1"}, {"kind", "death"}}, "/api/desktop/clips?kind=death"}}) {
    ClipRig rig;
    rig.site.route("GET", "/api/desktop/clips", answer(200, R"({"clips":[],"matches":[]})"));
    auto query = json::decode<api::CloudQuery>(c.query);
    ASSERT_TRUE(query) << c.name;
    auto reply = rig.loop.run(cloud_clips(state::clip_peers(rig.app), *query));
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    auto sent = rig.site.requests_to("/api/desktop/clips");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].target, c.target) << c.name;
  }
  // A value of the wrong type fails the decoding of the argument, unlike a well-typed but refused
  // value: the error names query and no request is sent.
  ClipRig rig;
  auto bad = rig.call("cloud_clips", {{"query", {{"match", 5}}}});
  EXPECT_TRUE(bad->error && bad->error->find("query") != std::string::npos) << bad->error.value_or("");
  EXPECT_TRUE(rig.site.requests_to("/api/desktop/clips").empty());
}

TEST(CloudClips, QueuedDeletionsAreHiddenAndSiteErrorsAnswered) {
  ClipRig rig;
  rig.site.route("GET", "/api/desktop/clips",
                 answer(200, R"({"clips":[{"id":"aaaaaaaa-1","matchId":"M"},{"id":"aaaaaaaa-2","matchId":"M"},
                   {"id":"cccccccc-3","matchId":"M"}],"matches":[{"id":"M","clips":5},{"id":"N","clips":0}],"next":"p2"})"));
  auto plain = rig.loop.run(cloud_clips(state::clip_peers(rig.app), {}));
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["matches"].size(), 2u);  // nothing queued: a match of 0 clips stays
  for (const char* id : {"aaaaaaaa-1", "aaaaaaaa-2"})
    ASSERT_EQ(clips::enqueue_delete(rig.app->clip_deletes, id, 0, 6), clips::QueueChange::Saved);
  auto merged = rig.loop.run(cloud_clips(state::clip_peers(rig.app), {}));
  ASSERT_TRUE(merged);
  // Both queued clips belong to M, so its count goes from 5 to 5 - 2 = 3. N, at 0, is dropped now
  // that something is queued, and the next cursor passes through unchanged.
  EXPECT_EQ(*merged, json::Json::parse(R"({"clips":[{"id":"cccccccc-3","matchId":"M"}],
    "matches":[{"id":"M","clips":3}],"next":"p2"})"));

  test::AppRig signed_out;
  auto out = signed_out.loop.run(cloud_clips(state::clip_peers(signed_out.app), {}));
  EXPECT_EQ(out, std::unexpected(std::string("signed out")));
}

TEST(DeleteClip, UndoneWithinSixSecondsTheSiteNeverHearsOfIt) {
  ClipRig rig;
  // The route is there so that a DELETE sent by mistake would succeed and be counted, instead of
  // the test passing for lack of a route.
  rig.site.route("DELETE", std::string("/api/desktop/clips/") + kSiteClip, answer(204));
  auto now = rig.loop.clock.unix_seconds();
  auto deleted = rig.call("delete_clip", {{"id", kSiteClip}, {"local", false}});
  ASSERT_TRUE(deleted->value) << deleted->error.value_or("");
  EXPECT_TRUE(deleted->value->is_null());
  EXPECT_EQ(rig.queue(), (std::vector<clips::Pending>{{kSiteClip, now + 6, 0}}));
  EXPECT_EQ(test::TempDir::read(rig.dir / "clip-deletes.json"),
            std::string(R"([{"id":")") + kSiteClip + R"(","dueAt":)" + std::to_string(now + 6) + R"(,"tries":0}])");
  EXPECT_EQ(rig.changed_events(), 1u);

  rig.loop.advance(std::chrono::seconds(3));
  auto restored = rig.call("restore_clip", {{"id", kSiteClip}, {"local", false}});
  EXPECT_EQ(restored->value, json::Json(true));
  // 3 + 10 = 13 s after the deletion, well past the 7 s at which its sender would have sent it.
  rig.loop.advance(std::chrono::seconds(10));
  rig.loop.settle();
  EXPECT_EQ(rig.deletes_sent(), 0u);
  EXPECT_TRUE(rig.queue().empty());
  EXPECT_EQ(rig.changed_events(), 2u);
}

// Timeline in seconds: the first deletion at 0 is due at 6, and the second call at 1 leaves that
// entry alone. At 6 nothing has been sent yet, at 7 the first sender sends its one DELETE, and at
// 9 the second sender has also run.
TEST(DeleteClip, WithoutUndoTheDeletionReachesTheSiteAfterSevenSeconds) {
  ClipRig rig;
  rig.site.route("DELETE", std::string("/api/desktop/clips/") + kSiteClip, answer(204));
  ASSERT_TRUE(rig.call("delete_clip", {{"id", kSiteClip}, {"local", false}})->value);
  // A second deletion keeps the first due time and starts its own sender.
  rig.loop.advance(std::chrono::seconds(1));
  ASSERT_TRUE(rig.call("delete_clip", {{"id", kSiteClip}, {"local", false}})->value);
  EXPECT_EQ(rig.queue().size(), 1u);
  rig.loop.advance(std::chrono::seconds(5));
  EXPECT_EQ(rig.deletes_sent(), 0u);
  rig.loop.advance(std::chrono::seconds(1));
  ASSERT_TRUE(rig.until([&] { return rig.queue().empty(); }));
  EXPECT_EQ(rig.site.requests_to(std::string("/api/desktop/clips/") + kSiteClip).size(), 1u);
  rig.loop.advance(std::chrono::seconds(2));
  rig.loop.settle();
  EXPECT_EQ(rig.deletes_sent(), 1u);  // the second sender found nothing due
  EXPECT_EQ(rig.call("restore_clip", {{"id", kSiteClip}, {"local", false}})->value, json::Json(false));
}

TEST(DeleteClip, SiteIdsAreCheckedAndArgumentsRequired) {
  // Too short with 7 characters, too long with 65, a letter that is no hex digit, and an
  // underscore. Such an id is refused before it is queued, and no changed event is raised.
  for (const auto& id : std::vector<std::string>{"aaaaaaa", std::string(65, 'a'), "aaaaaaag", "aaaa_aaa"}) {
    ClipRig rig;
    auto r = rig.call("delete_clip", {{"id", id}, {"local", false}});
    EXPECT_EQ(r->error, kBadClipId) << id;
    EXPECT_EQ(rig.changed_events(), 0u) << id;
    EXPECT_TRUE(rig.queue().empty()) << id;
  }
  ClipRig rig;
  EXPECT_TRUE(rig.call("delete_clip", {{"id", kSiteClip}})->error.value_or("").find("local") != std::string::npos);
  EXPECT_TRUE(rig.call("restore_clip", {{"local", true}})->error.value_or("").find("id") != std::string::npos);
  EXPECT_TRUE(rig.queue().empty());
}

TEST(DeleteClip, LocalClipsAreMarkedAndOnlyTheSiteCopyIsQueued) {
  ClipRig rig;
  // 41-1 exists only on this machine, 41-2 also has a copy on the site. With local true the id is
  // looked up in the saved recordings, so it need not look like a site id.
  rig.save_game(41, 1000, {local("41-1", rig.clip_file("41-1")), uploaded("41-2", rig.clip_file("41-2"))});
  EXPECT_EQ(rig.call("delete_clip", {{"id", "41-1"}, {"local", true}})->value, json::Json(nullptr));
  EXPECT_TRUE(rig.saved(41).clips[0].deleted);
  EXPECT_TRUE(rig.queue().empty());
  EXPECT_EQ(rig.call("delete_clip", {{"id", "41-2"}, {"local", true}})->value, json::Json(nullptr));
  ASSERT_EQ(rig.queue().size(), 1u);
  EXPECT_EQ(rig.queue()[0].id, kServerCopy);

  EXPECT_EQ(rig.call("restore_clip", {{"id", "41-1"}, {"local", true}})->value, json::Json(true));
  EXPECT_FALSE(rig.saved(41).clips[0].deleted);
  EXPECT_EQ(rig.call("restore_clip", {{"id", "41-2"}, {"local", true}})->value, json::Json(true));
  EXPECT_TRUE(rig.queue().empty());
  // Once the site copy is gone for good the local mark still clears, and the answer says no.
  ASSERT_TRUE(rig.call("delete_clip", {{"id", "41-2"}, {"local", true}})->value);
  // The route can wait until here, because the clock has not moved and so no earlier deletion
  // could be sent.
  rig.site.route("DELETE", std::string("/api/desktop/clips/") + kServerCopy, answer(204));
  rig.loop.advance(std::chrono::seconds(8));
  ASSERT_TRUE(rig.until([&] { return rig.queue().empty(); }));
  EXPECT_EQ(rig.call("restore_clip", {{"id", "41-2"}, {"local", true}})->value, json::Json(false));
  EXPECT_FALSE(rig.saved(41).clips[1].deleted);

  // An unknown local id is an error when deleting but a plain false when restoring.
  EXPECT_EQ(rig.call("delete_clip", {{"id", "nope"}, {"local", true}})->error, kClipNotFound);
  EXPECT_EQ(rig.call("restore_clip", {{"id", "nope"}, {"local", true}})->value, json::Json(false));
}

TEST(DeleteClip, AFileThatCannotBeWrittenIsNeitherNotFoundNorSuccess) {
  ClipRig rig;
  rig.save_game(41, 1000, {uploaded("41-2", rig.clip_file("41-2"))});
  // Queued while the file can still be written, so that the restore below has an entry whose
  // removal then fails to save.
  ASSERT_EQ(clips::enqueue_delete(rig.app->clip_deletes, kSiteClip, 0, 6), clips::QueueChange::Saved);
  const auto queued = rig.queue();
  fs::create_directories(rig.dir / "clip-deletes.tmp");  // the queue's save cannot write its file

  EXPECT_EQ(rig.call("delete_clip", {{"id", "bbbbbbbb-0001"}, {"local", false}})->error, kClipDeletionNotSaved);
  EXPECT_EQ(rig.call("restore_clip", {{"id", kSiteClip}, {"local", false}})->error, kClipDeletionNotSaved);
  // A failed save takes the change back in memory as well: the queue is as before, with neither
  // the new entry nor the removal.
  EXPECT_EQ(rig.queue(), queued);
  // A local clip whose site copy cannot be queued keeps no mark either.
  EXPECT_EQ(rig.call("delete_clip", {{"id", "41-2"}, {"local", true}})->error, kClipDeletionNotSaved);
  EXPECT_FALSE(rig.saved(41).clips[0].deleted);
  EXPECT_EQ(rig.queue(), queued);
  fs::remove(rig.dir / "clip-deletes.tmp");

  fs::create_directories(rig.game_dir(41) / "segments.json.tmp");  // the index cannot be written
  // The queue could be written now but the clip's mark cannot, so the whole command fails and no
  // site deletion for 41-2 stays queued.
  EXPECT_EQ(rig.call("delete_clip", {{"id", "41-2"}, {"local", true}})->error, kClipChangeNotSaved);
  EXPECT_EQ(rig.call("restore_clip", {{"id", "41-2"}, {"local", true}})->error, kClipChangeNotSaved);
  EXPECT_FALSE(rig.saved(41).clips[0].deleted);
  EXPECT_EQ(rig.queue(), queued);
  EXPECT_EQ(rig.deletes_sent(), 0u);
}

TEST(ListClips, NewestRecordingFirstWithTheMembersInOrder) {
  ClipRig rig;
  rig.save_game(41, 1000, {local("41-1", rig.clip_file("41-1"))});
  // Recording 42 starts at 9000 and 41 at 1000, so 42 comes first; inside a recording the saved
  // order stays, 42-1 before 42-0. A clip marked deleted is still listed, with its mark.
  rig.save_game(42, 9000, {local("42-1", rig.clip_file("42-1"), [](recordings::Clip& c) {
                             c.request_id = "r1";
                             c.deleted = true;
                             c.kinds = {recordings::MomentKind::Kill};
                           }),
                           local("42-0", rig.clip_file("42-0"))});
  fs::create_directories(rig.game_dir(43));
  // A recording whose index cannot be parsed is passed over and does not fail the list.
  put(rig.game_dir(43) / "segments.json", "{ not json");
  auto reply = rig.call("list_clips", json::Json::object());
  ASSERT_TRUE(reply->value) << reply->error.value_or("");
  std::vector<std::string> ids;
  for (const auto& c : *reply->value) ids.push_back(c["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"42-1", "42-0", "41-1"}));
  // Compared as text because the order of the members matters here. The cut before the first
  // closing brace and comma keeps only the first clip, without its closing brace. The size is 0
  // because no video was written.
  EXPECT_EQ(reply->text.substr(0, reply->text.find("},")),
            R"([{"id":"42-1","gameId":42,"startS":0.0,"endS":0.0,"kinds":["kill"],"size":0,"uploaded":false,)"
            R"("requested":true,"deleted":true,"path":")" + rig.clip_file("42-1").string() + "\"");
  EXPECT_EQ((*reply->value)[1]["requested"], false);

  ClipRig empty;
  EXPECT_EQ(empty.call("list_clips", json::Json::object())->text, "[]");
  EXPECT_EQ(empty.call("play_clip", {{"id", "41-1"}})->error, kClipNotFound);
}

TEST(PlayAndShowClip, OnlyClipVideosOfTheDataFolderReachTheOpenerAsOnePath) {
  ClipRig rig;
  test::TempDir elsewhere;
  fs::create_directories(rig.dir / "clips");
  put(elsewhere / "x.mp4", "video");
  // The link lies inside the clips folder but leads out of it, so a check of the path's text alone
  // would let it through.
  fs::create_symlink(elsewhere / "x.mp4", rig.dir / "clips" / "link.mp4");
  // ok is marked deleted and still opens. The others are refused for one reason each: outside the
  // folder, climbing out of it with two dots, a link that leads out, a name that does not end in
  // mp4, and a path that is not absolute.
  rig.save_game(41, 1000, {local("ok", rig.clip_file("ok"), [](recordings::Clip& c) { c.deleted = true; }),
                           local("outside", elsewhere / "x.mp4"),
                           local("climbs", rig.dir / "clips" / ".." / ".." / "x.mp4"),
                           local("link", rig.dir / "clips" / "link.mp4"),
                           local("script", rig.dir / "clips" / "run.sh"),
                           local("relative", "clips/ok.mp4")});
  // The file itself need not exist: the opener says what is wrong with it.
  EXPECT_EQ(rig.call("play_clip", {{"id", "ok"}})->value, json::Json(nullptr));
  EXPECT_EQ(rig.call("show_clip", {{"id", "ok"}})->value, json::Json(nullptr));
  // The opener gets the resolved path. weakly_canonical accepts a last part that does not exist,
  // which fits a missing file.
  EXPECT_EQ(rig.shell.files.opened_files, std::vector<fs::path>{fs::weakly_canonical(rig.clip_file("ok"))});
  EXPECT_EQ(rig.shell.files.revealed, std::vector<fs::path>{fs::weakly_canonical(rig.clip_file("ok"))});
  for (const char* id : {"outside", "climbs", "link", "script", "relative"}) {
    EXPECT_EQ(rig.call("play_clip", {{"id", id}})->error, kClipFileRefused) << id;
    EXPECT_EQ(rig.call("show_clip", {{"id", id}})->error, kClipFileRefused) << id;
  }
  EXPECT_EQ(rig.shell.files.opened_files.size(), 1u);
  EXPECT_EQ(rig.call("play_clip", {{"id", "OK"}})->error, kClipNotFound);
  rig.shell.files.fail_with = "no program for this file";
  EXPECT_EQ(rig.call("play_clip", {{"id", "ok"}})->error, "window operation failed: no program for this file");
}

TEST(ClipThumb, MadeOnceFromTheVideoThenReadFromItsPicture) {
  ClipRig rig;
  fs::create_directories(rig.dir / "clips");
  ASSERT_TRUE(test::make_numbered_video(rig.clip_file("41-1"), {.frames = 60, .gop = 20}));
  rig.save_game(41, 1000, {local("41-1", rig.clip_file("41-1")), local("gone", rig.clip_file("gone")),
                           local("away", "/tmp/away.mp4")});
  auto picture = rig.dir / "clips" / "41-1.jpg";
  put(picture, "");  // an empty picture is no picture
  auto first = rig.call("clip_thumb", {{"id", "41-1"}});
  ASSERT_TRUE(first->value) << first->error.value_or("");
  auto kept = test::TempDir::read(picture);
  ASSERT_GE(kept.size(), 3u);
  // A JPEG file starts with the three bytes FF D8 FF.
  EXPECT_EQ(kept.substr(0, 3), "\xFF\xD8\xFF");
  // The page gets the very bytes that were stored, as a data URL, so a later answer from the file
  // can be identical.
  EXPECT_EQ(*first->value, "data:image/jpeg;base64," + text::base64(kept));
  auto facts = test::probe_video(picture);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 384u);
  EXPECT_EQ(facts->height, 216u);
  EXPECT_FALSE(fs::exists(rig.dir / "clips" / "41-1.jpg.tmp"));

  fs::remove(rig.clip_file("41-1"));  // the second answer comes from the picture alone
  EXPECT_EQ(rig.call("clip_thumb", {{"id", "41-1"}})->value, first->value);

  // Without a video and without a picture the media error is passed on, and no empty picture is
  // left that a later call would find.
  auto gone = rig.call("clip_thumb", {{"id", "gone"}});
  EXPECT_TRUE(gone->error && gone->error->starts_with("windows media: ")) << gone->error.value_or("");
  EXPECT_FALSE(fs::exists(rig.dir / "clips" / "gone.jpg"));
  EXPECT_EQ(rig.call("clip_thumb", {{"id", "away"}})->error, kClipFileRefused);
  EXPECT_EQ(rig.call("clip_thumb", {{"id", "nope"}})->error, kClipNotFound);
}

TEST(SendClip, AnUnknownClipIsAnsweredAndStillAnnounced) {
  ClipRig rig;
  log::Capture logs;
  EXPECT_EQ(rig.call("send_clip", {{"id", "nope"}})->error, "clip not found");
  // Unlike a refused delete_clip, a failed send still raises the changed event.
  EXPECT_EQ(rig.changed_events(), 1u);
  ASSERT_EQ(logs.named("clip send").size(), 1u);
  EXPECT_EQ(logs.named("clip send")[0].field("ok"), "false");
}

}  // namespace
}  // namespace tvl::clips
