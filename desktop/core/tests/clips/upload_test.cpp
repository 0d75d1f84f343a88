// Clip upload against a fake site and a fake storage host on 127.0.0.1.
#include "clips/upload.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/recording_rig.hpp"
#include "clips/store.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_tokens.hpp"
#include "support/loop.hpp"
#include "support/test_ca.hpp"

namespace tvl::clips {

using recordings::Clip;
using recordings::Shown;
namespace {

namespace fs = std::filesystem;

// Gives the storage peer a certificate issued by the test CA, whose root the Api in the rig is
// told to trust.
test::FakePeer::Options tls_options(const test::TestCa& ca) {
  test::FakePeer::Options o;
  o.tls = ca.leaf;
  return o;
}

// Holds both servers, the Api and one game folder. The order of the members matters: storage takes
// its certificate from ca, api takes the address of site and the clock of loop, and the paths
// build on root.
struct UploadRig {
  test::TestCa ca = test::TestCa::make();
  test::FakePeer site;
  test::FakePeer storage{tls_options(ca)};
  test::Loop loop;
  test::TempDir root;
  api::Api api{{site.url()}, std::make_shared<test::FakeTokens>(), loop.clock, net::Trust::system_plus(ca.root_pem)};
  fs::path recordings = root / "recordings";
  fs::path game = recordings / "41";
  // What a clip still owes after a try that got part of the way, kept in memory between tries.
  // Each upload in a test gets the same object, so clearing it stands for a new run of the
  // program.
  OwedMarks owed;

  UploadRig() { fs::create_directories(game); }
  // Replaces the whole index with a recording of game 41 that holds this one clip. Without a
  // platform the upload has to find one among the known platforms.
  void save(const Clip& clip, std::string platform = "") {
    auto r = test::synced_recording(game);
    r.game_id = 41;
    r.platform_id = std::move(platform);
    r.clips = {clip};
    ASSERT_TRUE(recordings::save_recording(r, game));
  }
  // Writes the video file and returns a clip that points to it, but does not save it to the index.
  // The default content is 5 bytes long.
  Clip clip_with_file(std::string_view bytes = "video") {
    Clip c;
    c.id = "41-100";
    c.path = root.write("clips/41-100.mp4", bytes).string();
    c.kinds = {recordings::MomentKind::Kill};
    return c;
  }
  // Makes the site answer a registration with the id srv-9 and the given upload URL, and accept
  // the completion. An empty URL means that no video is to be put.
  void slot(std::string upload_url) {
    test::FakePeer::Route r;
    r.body = nlohmann::json{{"clipId", "srv-9"}, {"uploadUrl", upload_url}}.dump();
    site.route("POST", "/api/desktop/clips", r);
    site.route("POST", "/api/desktop/clips/complete", test::FakePeer::Route{});
  }
  // A clip on disk for platform BR1, the site ready to register it and the storage to take it.
  void ready_to_send() {
    save(clip_with_file(), "BR1");
    slot(storage_url());
    storage.route("PUT", "/desktop-clips/41-100.mp4", test::FakePeer::Route{});
  }
  // The signature is in the query, while the storage routes and the request counts go by the path
  // alone.
  std::string storage_url() const { return storage.url() + "/desktop-clips/41-100.mp4?X-Amz-Signature=s"; }
  // Runs one whole try on the test loop and returns its outcome. The known platforms are pairs of
  // game id and platform.
  std::expected<void, ClipError> upload(KnownPlatforms known = {}) {
    return loop.run(upload_clip(std::move(known), api, recordings, "41-100", owed));
  }
  // Reads the index from disk again, so the checks see what was really saved.
  Clip saved() const { return recordings::load_recording(game).value().clips.at(0); }
};

TEST(UploadClip, RegistersPutsCompletesAndMarksSent) {
  UploadRig u;
  u.ready_to_send();
  auto done = u.upload();
  ASSERT_TRUE(done) << clip_error_display(done.error());
  auto reg = nlohmann::json::parse(u.site.requests_to("/api/desktop/clips").at(0).body);
  EXPECT_EQ(reg["platformId"], "BR1");
  EXPECT_EQ(reg["kind"], "kill");
  EXPECT_EQ(reg["sizeBytes"], 5);
  EXPECT_EQ(u.storage.requests_to("/desktop-clips/41-100.mp4").at(0).body, "video");
  EXPECT_EQ(nlohmann::json::parse(u.site.requests_to("/api/desktop/clips/complete").at(0).body),
            (nlohmann::json{{"clipId", "srv-9"}}));
  EXPECT_TRUE(u.saved().uploaded);
  EXPECT_EQ(u.saved().server_id, "srv-9");
  ASSERT_TRUE(u.upload());  // already sent: no further request
  // The two are the registration and the completion; the video went to the storage host, which
  // counts its own requests.
  EXPECT_EQ(u.site.requests().size(), 2u);
}

TEST(UploadClip, FailuresLeaveTheClipUnsent) {
  struct Case {
    std::string name;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"no clip", "clip not found"},
                                         {"no file", "clip file is missing"},
                                         {"one byte over 80 MiB", "clip is too large"},
                                         {"no server", "the game's server is unknown yet"},
                                         {"storage refuses", "platform answered HTTP 403"},
                                         {"mark not saved", "clip sent but not marked as sent"}}) {
    // A new rig for each case, so no routes, files or owed marks carry over from the one before.
    UploadRig u;
    auto clip = u.clip_with_file();
    if (c.name == "no file") clip.path = (u.root / "gone.mp4").string();
    // Growing the file changes its size without writing 80 MiB of content.
    if (c.name == "one byte over 80 MiB") fs::resize_file(clip.path, kMaxClipBytes + 1);
    // The index then holds a clip, but not the 41-100 that the upload asks for.
    if (c.name == "no clip") clip.id = "other";
    u.save(clip, c.name == "no server" ? "" : "BR1");
    u.slot(u.storage_url());
    test::FakePeer::Route refused;
    refused.status = 403;
    u.storage.route("PUT", "/desktop-clips/41-100.mp4", c.name == "storage refuses" ? refused : test::FakePeer::Route{});
    if (c.name == "mark not saved") fs::create_directories(u.game / "segments.json.tmp");
    // Neither known game is game 41 and their platforms differ, so nothing can be inferred when
    // the recording has no platform of its own.
    auto done = u.upload({{42, "BR1"}, {43, "NA1"}});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(clip_error_display(done.error()), c.error) << c.name;
    if (c.name != "no clip") {
      EXPECT_FALSE(u.saved().uploaded) << c.name;
    }
    // Completing would tell the site that the video is stored, so it must not follow a refused
    // PUT.
    if (c.name == "storage refuses") {
      EXPECT_TRUE(u.site.requests_to("/api/desktop/clips/complete").empty());
    }
  }
}

TEST(UploadClip, AMarkThatCannotBeSavedIsRetriedAloneUntilTheDiskRecovers) {
  UploadRig u;
  u.ready_to_send();
  const auto blocker = u.game / "segments.json.tmp";  // the index cannot be written while it stands
  fs::create_directories(blocker);
  // The first try does all the sending and fails at the mark. The second finds the mark owed and
  // tries just that, which is why the counts below stay at one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto done = u.upload();
    ASSERT_FALSE(done) << attempt;
    EXPECT_EQ(clip_error_display(done.error()), "clip sent but not marked as sent");
  }
  fs::remove(blocker);
  ASSERT_TRUE(u.upload());
  EXPECT_EQ(u.site.requests_to("/api/desktop/clips").size(), 1u);
  EXPECT_EQ(u.site.requests_to("/api/desktop/clips/complete").size(), 1u);
  EXPECT_EQ(u.storage.requests_to("/desktop-clips/41-100.mp4").size(), 1u);
  EXPECT_TRUE(u.saved().uploaded);
  EXPECT_EQ(u.saved().server_id, "srv-9");
  // The owed mark is dropped once it has been saved.
  EXPECT_TRUE(u.owed.get().empty());
}

// The site's clip id is kept in the index once the video is stored: when the sent mark cannot be
// saved and the program starts again, the clip owes only its completion and its mark.
TEST(UploadClip, AStoredClipIsNeitherRegisteredNorPutAgainAfterARestart) {
  UploadRig u;
  u.ready_to_send();
  const auto blocker = u.game / "segments.json.tmp";  // the index cannot be written while it stands
  test::FakePeer::Route complete;
  // The blocker appears while the completion is being answered: after the site's id was saved, but
  // before the sent mark is. That timing is what tells the two saves apart.
  complete.respond = [blocker](const net::ServerRequest&) {
    fs::create_directories(blocker);
    return net::ServerResponse{200, {}, ""};
  };
  u.site.route("POST", "/api/desktop/clips/complete", complete);
  auto done = u.upload();
  ASSERT_FALSE(done);
  EXPECT_EQ(clip_error_display(done.error()), "clip sent but not marked as sent");
  EXPECT_EQ(u.saved().server_id, "srv-9") << "kept before the completion";
  EXPECT_FALSE(u.saved().uploaded);

  fs::remove(blocker);
  // With the marks in memory gone, the saved server id is all the next try can go by.
  u.owed.with([](auto& marks) { marks.clear(); });  // a new run
  // The earlier route would put the blocker back during the next completion, so it has to be
  // replaced first.
  u.site.route("POST", "/api/desktop/clips/complete", test::FakePeer::Route{});
  ASSERT_TRUE(u.upload());
  EXPECT_EQ(u.site.requests_to("/api/desktop/clips").size(), 1u);
  EXPECT_EQ(u.storage.requests_to("/desktop-clips/41-100.mp4").size(), 1u);
  auto completes = u.site.requests_to("/api/desktop/clips/complete");
  // One completion from each run, against a single registration and a single PUT.
  ASSERT_EQ(completes.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(completes[1].body), (nlohmann::json{{"clipId", "srv-9"}}));
  EXPECT_TRUE(u.saved().uploaded);
  EXPECT_EQ(u.saved().server_id, "srv-9");
}

// A completion the site refuses as unknown drops the kept id: the next try registers afresh.
TEST(UploadClip, ACompletionRefusedAsUnknownStartsTheClipAfresh) {
  UploadRig u;
  u.ready_to_send();
  test::FakePeer::Route unknown;
  unknown.status = 404;
  test::FakePeer::Route lost;
  lost.status = 503;
  // The first try registers, puts the video and gets a 503, which keeps the id. The second sends
  // the completion alone and gets a 404, which drops it. The third starts over, making two
  // registrations and two PUTs in all.
  u.site.sequence("POST", "/api/desktop/clips/complete", {lost, unknown, test::FakePeer::Route{}});
  EXPECT_FALSE(u.upload());
  EXPECT_EQ(u.saved().server_id, "srv-9");
  EXPECT_FALSE(u.upload());
  EXPECT_EQ(u.saved().server_id, std::nullopt);
  ASSERT_TRUE(u.upload());
  EXPECT_EQ(u.site.requests_to("/api/desktop/clips").size(), 2u);
  EXPECT_EQ(u.storage.requests_to("/desktop-clips/41-100.mp4").size(), 2u);
  EXPECT_TRUE(u.saved().uploaded);
}

// Two clips, the first clip's storage PUT failing once (an error of the storage's own, its limit,
// a 404, a PUT that hangs): the next try puts the video to the registration it already has, so
// the site holds one registration per clip, each with its video.
TEST(UploadClip, AFailedPutIsTriedAgainUnderItsRegistration) {
  for (const auto& [name, failure] : std::vector<std::pair<std::string, test::FakePeer::Route>>{
           {"server error", {.status = 500}}, {"limit", {.status = 429}}, {"not found", {.status = 404}},
           {"hang", {.stall = true}}}) {
    SCOPED_TRACE(name);
    UploadRig u;
    api::ApiLimits limits;
    limits.stall = net::StallBound{16, std::chrono::seconds(1)};  // a PUT that hangs ends in a second
    // The rig's own Api has the default limits, so these cases use a second one with the short
    // stall bound.
    api::Api site{{u.site.url()}, std::make_shared<test::FakeTokens>(), u.loop.clock,
                  net::Trust::system_plus(u.ca.root_pem), limits};
    auto r = test::synced_recording(u.game);
    r.game_id = 41;
    r.platform_id = "BR1";
    auto first = u.clip_with_file(), second = u.clip_with_file();
    // Both clips came from the same helper with the same id and path, so the second needs its own
    // of each.
    second.id = "41-101";
    second.path = u.root.write("clips/41-101.mp4", "video").string();
    r.clips = {first, second};
    ASSERT_TRUE(recordings::save_recording(r, u.game));
    test::FakePeer::Route registration;
    // Numbers the registrations as they arrive and builds both the clip id and the storage path
    // from the number. The paths that receive a PUT then show which registration a video went to.
    registration.respond = [&u, made = std::make_shared<std::atomic<int>>(0)](const net::ServerRequest&) {
      const int n = ++*made;
      auto url = u.storage.url() + "/desktop-clips/" + std::to_string(n) + ".mp4?X-Amz-Signature=s";
      return net::ServerResponse{200, {}, json::write_compact(json::Json{{"clipId", "srv-" + std::to_string(n)}, {"uploadUrl", url}})};
    };
    u.site.route("POST", "/api/desktop/clips", registration);
    u.site.route("POST", "/api/desktop/clips/complete", test::FakePeer::Route{});
    // The failure is answered once, to the first PUT; the one after it succeeds.
    u.storage.sequence("PUT", "/desktop-clips/1.mp4", {failure, test::FakePeer::Route{}});
    u.storage.route("PUT", "/desktop-clips/2.mp4", test::FakePeer::Route{});

    auto run = [&](const std::string& id) { return u.loop.run(upload_clip({}, site, u.recordings, id, u.owed)); };
    // The second clip is sent between the two tries of the first, so it takes registration 2. The
    // retry must still go to path 1: had it registered again, there would be three registrations
    // and the first clip would end as srv-3.
    EXPECT_FALSE(run("41-100"));
    EXPECT_TRUE(run("41-101"));
    EXPECT_TRUE(run("41-100"));
    EXPECT_EQ(u.site.requests_to("/api/desktop/clips").size(), 2u);
    EXPECT_EQ(u.storage.requests_to("/desktop-clips/1.mp4").size(), 2u);
    EXPECT_EQ(u.storage.requests_to("/desktop-clips/2.mp4").size(), 1u);
    auto saved = recordings::load_recording(u.game).value().clips;
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_TRUE(saved[0].uploaded && saved[1].uploaded);
    EXPECT_EQ(saved[0].server_id, "srv-1");
    EXPECT_EQ(saved[1].server_id, "srv-2");
    EXPECT_TRUE(u.owed.get().empty());
  }
}

// A registration whose storage URL is refused again when its PUT is tried again is given up: the
// next try registers the clip afresh.
TEST(UploadClip, AStorageUrlRefusedOnItsRetryIsRegisteredAfresh) {
  UploadRig u;
  u.ready_to_send();
  // After the first 403 the next try reuses the registration. The second 403 gives it up, so the
  // third try registers again: two registrations for three PUTs. An empty route accepts the video.
  u.storage.sequence("PUT", "/desktop-clips/41-100.mp4", {{.status = 403}, {.status = 403}, {}});
  EXPECT_FALSE(u.upload());
  EXPECT_FALSE(u.upload());
  ASSERT_TRUE(u.upload());
  EXPECT_EQ(u.site.requests_to("/api/desktop/clips").size(), 2u);
  EXPECT_EQ(u.storage.requests_to("/desktop-clips/41-100.mp4").size(), 3u);
  EXPECT_TRUE(u.saved().uploaded);
}

TEST(UploadClip, AnEmptyClipFileIsNotSent) {
  UploadRig u;
  // A file of zero bytes is reported like a missing one, and before the site hears of the clip.
  u.save(u.clip_with_file(""), "BR1");
  u.slot(u.storage_url());
  auto done = u.upload();
  ASSERT_FALSE(done);
  EXPECT_EQ(clip_error_display(done.error()), "clip file is missing");
  EXPECT_TRUE(u.site.requests().empty());
}

TEST(UploadClip, EmptyUploadUrlMarksSentWithoutVideo) {
  UploadRig u;
  // Saved without a platform. Game 41 is known below with an empty one, which does not count, so
  // BR1 is taken as the sole platform known.
  u.save(u.clip_with_file());
  u.slot("");
  ASSERT_TRUE(u.upload({{41, ""}, {42, "BR1"}}));
  // With no upload URL the registration is the whole exchange: no PUT, no completion, and the clip
  // is marked sent at once.
  EXPECT_TRUE(u.site.requests_to("/api/desktop/clips/complete").empty());
  EXPECT_TRUE(u.storage.requests().empty());
  EXPECT_EQ(u.saved().server_id, "srv-9");
  // The platform that was worked out is stored in the recording along with the mark.
  EXPECT_EQ(recordings::load_recording(u.game)->platform_id, "BR1");
}

TEST(ResolvePlatform, RecordingThenGameThenTheOnlyOne) {
  recordings::GameRecording r;
  r.game_id = 41;
  // The entry for game 41 is empty and is passed over, which leaves one platform to choose. Two
  // different ones, as in the next line, give no answer.
  EXPECT_EQ(resolve_platform(r, {{41, ""}, {42, "BR1"}}), "BR1");
  EXPECT_EQ(resolve_platform(r, {{42, "BR1"}, {43, "NA1"}}), std::nullopt);
  EXPECT_EQ(resolve_platform(r, {{41, "EUW1"}, {42, "BR1"}}), "EUW1");
  // A platform in the recording itself wins without a look at the known ones.
  r.platform_id = "KR";
  EXPECT_EQ(resolve_platform(r, {}), "KR");
}

TEST(ClipUploadRequest, BodyFromShownTimingTagsAndMoments) {
  recordings::GameRecording r;
  r.game_id = 41;
  // Moments at 101 to 125 s, followed by one exactly at the end shown and one a tenth of a second
  // after it.
  for (int i = 0; i < 25; ++i) r.moments.push_back({101.0 + i, "ChampionKill", "kill", {"Ahri"}});
  r.moments.push_back({130.5, "edge", "kill", {}});
  r.moments.push_back({130.6, "after", "kill", {}});
  Clip c;
  c.start_s = 101;
  c.end_s = 131;
  c.kinds = {recordings::MomentKind::Kill, recordings::MomentKind::Assist};
  // The second tag has the same name as a kind the clip already has, so it must not appear twice
  // among the kinds.
  c.tags = {{"t1", "trade", std::nullopt, std::nullopt}, {"t2", "kill", std::nullopt, std::nullopt}};
  c.shown = Shown{100.0, 130.5, 30.5, {{0, 100, 30.5}}};
  auto body = nlohmann::json::parse(json::write_compact(api::clip_upload_json(clip_upload_request(r, c, "BR1", 9, "ab"))));
  EXPECT_EQ(body["kinds"], (nlohmann::json{"kill", "assist", "trade"}));
  // The tag's trade is chosen as the main kind over kill, though kill comes first in the list.
  EXPECT_EQ(body["kind"], "trade");
  // The start and end sent are those the video really shows; the planned times, 101 and 131, go
  // into the two want fields.
  EXPECT_EQ(body["startS"], 100.0);
  EXPECT_EQ(body["endS"], 130.5);
  EXPECT_EQ(body["wantStartS"], 101.0);
  EXPECT_EQ(body["wantEndS"], 131.0);
  EXPECT_EQ(body["mediaS"], 30.5);
  EXPECT_EQ(body["timing"], 2);
  // Of the 27 moments 26 lie within the time shown, and the list is cut to 20.
  EXPECT_EQ(body["moments"].size(), 20u);
  EXPECT_EQ(body["momentIds"], (nlohmann::json{"t1", "t2"}));
  // Without the first 25 the limit no longer hides the last two. The moment at 130.5 is on the end
  // shown and counts; the one at 130.6 is past it, although the planned end is 131.
  r.moments.erase(r.moments.begin(), r.moments.begin() + 25);
  auto edge = nlohmann::json::parse(json::write_compact(api::clip_upload_json(clip_upload_request(r, c, "BR1", 9, "ab"))));
  ASSERT_EQ(edge["moments"].size(), 1u);
  EXPECT_EQ(edge["moments"][0]["event"], "edge");
  // A clip with just a request id gets the kind request, and its empty lists are left out of the
  // body altogether.
  Clip requested;
  requested.request_id = "r1";
  auto req = nlohmann::json::parse(json::write_compact(api::clip_upload_json(clip_upload_request(r, requested, "BR1", 9, "ab"))));
  EXPECT_EQ(req["kind"], "request");
  EXPECT_FALSE(req.contains("kinds"));
  EXPECT_FALSE(req.contains("momentIds"));
  EXPECT_EQ(req["requestId"], "r1");
}

}  // namespace
}  // namespace tvl::clips
