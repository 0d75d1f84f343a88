// The presence task against the fake Discord on virtual time, and the activity it builds.
#include <gtest/gtest.h>

#include "state/app.hpp"
#include "log/log.hpp"
#include "support/link_rig.hpp"
#include "presence/presence.hpp"
#include "support/case_name.hpp"

namespace tvl::presence {
namespace {

using namespace std::chrono_literals;

// The pid shows up in two places of a request: as args.pid, and inside the nonce, as in
// "tvl-4242-1".
constexpr std::uint32_t kPid = 4242;
// Reaches the activity unchanged: the frame expected below carries "start":1699999910.
constexpr std::int64_t kStart = 1'699'999'910;

// Outlives the loop, so the task's frame lets go of the App before the App goes.
struct AppHolder {
  std::shared_ptr<state::App> app = std::make_shared<state::App>();
};

// Ties the fake Discord, the App and the task to one virtual clock. Each helper that changes
// something ends with settle(), so a test can check the outcome on its next line. AppHolder has to
// stay the first base: bases are destroyed in reverse order, so the loop goes first and the App
// after it.
struct PresenceRig : AppHolder, test::LinkRig {
  PresenceHost host;
  std::optional<test::FakeDiscord> discord;
  log::Capture logs;

  PresenceRig() {
    // start() hands this same clock to the task, so the App and the task read one time.
    app->clock = &loop.clock;
    host.pipes = pipes;
    host.pid = kPid;
    host.application_id = "123";
  }
  // The lambda holds its own shared_ptr, so the task's frame keeps the App alive for as long as it
  // can call the switch. The setting is read again at each call, which is how a later
  // switch_presence() is seen.
  PresenceSwitch presence_switch() {
    return [app = app] { return app->settings.with([](const state::Settings& s) { return s.discordPresence; }); };
  }
  void start(bool english = false) {
    loop.spawn(discord_presence(loop.clock, presence_switch(), app->live_session.subscribe(), english, host));
    loop.settle();
  }
  // A second call restarts the same object instead of making a new one, so received() and
  // accepted() go on counting over a restart. The tests rely on that when they expect accepted()
  // to be 2.
  void discord_up() {
    if (discord)
      discord->start();
    else
      discord.emplace(loop.executor(), dir.path());
    loop.settle();
  }
  // The default queue, 420, is the one whose Portuguese text is "Ranqueada Solo/Duo". The start is
  // the same for each game, so two games differ here only by champion and queue.
  void play(std::string champion = "Ahri", std::optional<std::int64_t> queue = 420) {
    app->live_session.publish(league::LiveSession{league::LiveGame{queue, std::move(champion), kStart}});
    loop.settle();
  }
  // A session without a game is what the task takes as the end of the game.
  void end_game() {
    app->live_session.publish(league::LiveSession{});
    loop.settle();
  }
  // What the settings command does for the switch.
  void switch_presence(bool on) {
    app->settings.with([on](state::Settings& s) { s.discordPresence = on; });
    // Repeats the session unchanged, which makes the task look at its switch again although the
    // game is the same.
    app->live_session.announce();
    loop.settle();
  }
  // Keeps only the messages logged under the presence target, in order, so lines from other parts
  // cannot upset the exact comparisons.
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const auto& e : logs.events())
      if (e.target == "tvl_desktop::presence") out.push_back(e.message);
    return out;
  }
  // Leaves out the handshakes, so the size is the number of SET_ACTIVITY requests over all
  // connections. It dereferences discord, so discord_up() must have run before.
  std::vector<test::FakeDiscord::Received> requests() const {
    std::vector<test::FakeDiscord::Received> out;
    for (const auto& r : discord->received())
      if (r.opcode == kMessage) out.push_back(r);
    return out;
  }
};

using Said = std::vector<std::string>;

TEST(PresenceTask, ShowsTheGameAndClearsItWhenSwitchedOff) {
  PresenceRig rig;
  rig.discord_up();
  rig.start();
  EXPECT_TRUE(rig.discord->received().empty());  // idle: nothing to clear, nothing sent
  rig.play();

  // The connection is opened only when there is something to show, and its handshake comes before
  // the first request.
  auto frames = rig.discord->received();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, kHandshake);
  EXPECT_EQ(frames[0].raw, R"({"client_id":"123","v":1})");
  // The raw text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(frames[1].raw,
            R"({"args":{"activity":{"assets":{"large_image":"https://tovrel.gg/icon-512.png","large_text":"Tovrel"},)"
            R"("buttons":[{"label":"Seja Tovrel","url":"https://tovrel.gg"}],"details":"Ahri · Ranqueada Solo/Duo",)"
            R"("state":"tovrel.gg","timestamps":{"start":1699999910},"type":0},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"tvl-4242-1"})");
  EXPECT_EQ(rig.said(), (Said{"discord stored the activity", "discord presence shown"}));
  auto stored = rig.logs.named("discord stored the activity").at(0);
  EXPECT_EQ(stored.field("sent"), "1");
  EXPECT_EQ(stored.field("stored"), "1");
  EXPECT_EQ(stored.field("urls"), "1");
  EXPECT_EQ(stored.field("labels"), R"(["Seja Tovrel"])");
  EXPECT_EQ(stored.field("image"), "true");

  rig.switch_presence(false);
  // No advance() stands between the game and the switch: a clear goes out at once and does not
  // wait for the 15 s spacing that holds back a new activity.
  auto sent = rig.requests();
  ASSERT_EQ(sent.size(), 2u);
  // A clear is the same command with the activity left out. It goes over the open connection,
  // hence nonce 2, and the link is closed after it.
  EXPECT_EQ(sent[1].raw, R"({"args":{"pid":4242},"cmd":"SET_ACTIVITY","nonce":"tvl-4242-2"})");
  EXPECT_FALSE(rig.discord->connected());
  EXPECT_EQ(rig.said().back(), "discord presence cleared");

  // On again 5 s after the last attempt: sent 10 s later, on a new connection.
  rig.loop.advance(5s);
  rig.switch_presence(true);
  rig.loop.advance(9s);
  EXPECT_EQ(rig.requests().size(), 2u);
  rig.loop.advance(1s);
  ASSERT_EQ(rig.requests().size(), 3u);
  // The counter in the nonce starts again at 1 with each connection.
  EXPECT_EQ(rig.requests()[2].body["nonce"], "tvl-4242-1");
  EXPECT_EQ(rig.discord->accepted(), 2u);
}

TEST(PresenceTask, WithoutDiscordOneLineAndQuietRetriesUntilItRuns) {
  PresenceRig rig;
  rig.start();
  rig.play();
  EXPECT_EQ(rig.said(), (Said{"discord presence not shown"}));
  EXPECT_EQ(rig.logs.named("discord presence not shown").at(0).field("reason"), "Discord is not running");
  // Covers the retries at 15, 30, 45 and 60 s. They fail as the first attempt did, and none adds a
  // line.
  rig.loop.advance(62s);
  EXPECT_EQ(rig.said().size(), 1u);

  rig.discord_up();
  // The next attempt is due at 75 s, and 62 + 14 = 76 s is just past it. Discord coming up does
  // not itself cause an attempt.
  rig.loop.advance(14s);
  EXPECT_EQ(rig.said(), (Said{"discord presence not shown", "discord stored the activity", "discord presence shown"}));
  EXPECT_EQ(rig.requests().size(), 1u);
}

TEST(PresenceTask, DiscordRestartedMidGameShowsTheGameAgainWithin15Seconds) {
  PresenceRig rig;
  rig.discord_up();
  rig.start();
  rig.play();
  // Goes beyond the 15 s spacing, so the attempt that follows the lost link may run at once.
  rig.loop.advance(20s);
  EXPECT_EQ(rig.requests().size(), 1u);

  rig.discord->stop();  // the link is lost and the attempt at once finds no Discord
  rig.loop.settle();
  EXPECT_EQ(rig.said().back(), "discord presence not shown");
  rig.discord_up();
  rig.loop.advance(15s);
  // A failure is logged again here because the activity had been shown in between.
  EXPECT_EQ(rig.said(), (Said{"discord stored the activity", "discord presence shown", "discord presence not shown",
                              "discord stored the activity", "discord presence shown"}));
  EXPECT_EQ(rig.discord->accepted(), 2u);
  EXPECT_TRUE(rig.discord->connected());
}

TEST(PresenceTask, AChangeWaitsForTheSpacingAndAnUnchangedAnnouncementSendsNothing) {
  PresenceRig rig;
  rig.discord_up();
  rig.start();
  rig.play("Ahri");
  rig.loop.advance(5s);
  rig.play("Lux");
  // Lux arrives at 5 s but may be sent only at 15 s: 5 + 9 = 14 s is still too early, and one more
  // second is enough.
  rig.loop.advance(9s);
  EXPECT_EQ(rig.requests().size(), 1u);
  rig.loop.advance(1s);
  auto sent = rig.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body["args"]["activity"]["details"], "Lux · Ranqueada Solo/Duo");
  // Nonce 2 shows that the change went over the connection already open.
  EXPECT_EQ(sent[1].body["nonce"], "tvl-4242-2");

  rig.app->live_session.announce();
  rig.loop.advance(30s);
  EXPECT_EQ(rig.requests().size(), 2u);
  EXPECT_EQ(rig.discord->accepted(), 1u);
}

// The spacing runs on monotonic time: a wall clock set back an hour delays no attempt, and one
// set forward hurries none.
TEST(PresenceTask, TheSpacingIgnoresAWallClockSetBackOrForward) {
  PresenceRig rig;
  rig.discord_up();
  rig.start();
  rig.play("Ahri");
  rig.loop.advance(5s);
  // Only the wall clock moves. A spacing measured on it would hold Lux back for another hour.
  rig.loop.clock.set_wall(rig.loop.clock.now() - 1h);
  rig.play("Lux");
  rig.loop.advance(9s);
  EXPECT_EQ(rig.requests().size(), 1u);
  rig.loop.advance(1s);
  EXPECT_EQ(rig.requests().size(), 2u);

  rig.loop.advance(5s);
  // The last request went out at 15 s and it is now 20 s, so Ahri is due 10 s from here. On the
  // wall clock the wait would already be over.
  rig.loop.clock.set_wall(rig.loop.clock.now() + 2h);
  rig.play("Ahri");
  EXPECT_EQ(rig.requests().size(), 2u);
  rig.loop.advance(10s);
  EXPECT_EQ(rig.requests().size(), 3u);
}

TEST(PresenceTask, TheEndOfAGameClearsOnlyWhatWasShown) {
  PresenceRig rig;
  rig.discord_up();
  rig.start();
  rig.play();
  rig.end_game();
  EXPECT_EQ(rig.said().back(), "discord presence cleared");
  EXPECT_EQ(rig.requests().size(), 2u);
  EXPECT_FALSE(rig.discord->connected());

  rig.discord->stop();
  rig.loop.advance(20s);
  rig.play();
  // Time for the first attempt and its retries, all without Discord. As nothing was shown, the end
  // of this game logs no second "cleared" and sends nothing.
  rig.loop.advance(40s);
  rig.end_game();
  EXPECT_EQ(rig.said().back(), "discord presence not shown");
  EXPECT_EQ(rig.logs.named("discord presence not shown").size(), 1u);
}

TEST(PresenceTask, ARefusingDiscordIsToldOnceAndTheSenderGoneClears) {
  PresenceRig rig;
  rig.discord_up();
  // Answers each request with an error that carries the request's own nonce.
  rig.discord->script.request = [](const std::string& nonce) {
    return std::vector<std::string>{
        encode_frame(kMessage, {{"evt", "ERROR"}, {"nonce", nonce}, {"data", {{"code", 4002}}}})};
  };
  // A watch of the test's own, not the App's, so that the test can destroy the sender while the
  // task still listens.
  std::optional<runtime::Watch<league::LiveSession>> live(std::in_place);
  rig.loop.spawn(discord_presence(rig.loop.clock, rig.presence_switch(), live->subscribe(), false, rig.host));
  live->publish(league::LiveSession{league::LiveGame{420, "Ahri", kStart}});
  rig.loop.advance(31s);
  EXPECT_EQ(rig.requests().size(), 3u);  // at 0, 15 and 30 s, each on a new link
  EXPECT_EQ(rig.said(), (Said{"discord presence not shown"}));
  EXPECT_EQ(rig.logs.named("discord presence not shown").at(0).field("reason"), "Discord refused the request (code 4002)");

  rig.discord->script.request = nullptr;
  // From 31 s to 46 s, which takes in the attempt at 45 s, the first to be accepted.
  rig.loop.advance(15s);
  EXPECT_EQ(rig.said().back(), "discord presence shown");
  // With the sender gone the task clears what it had shown before it ends. The clear has nonce 2
  // because the link made at 45 s used 1 for the activity.
  live.reset();
  rig.loop.settle();
  EXPECT_EQ(rig.said().back(), "discord presence cleared");
  EXPECT_EQ(rig.requests().back().raw, R"({"args":{"pid":4242},"cmd":"SET_ACTIVITY","nonce":"tvl-4242-2"})");
}

struct DetailsCase {
  std::string name;
  std::string champion;
  std::optional<std::int64_t> queue;
  bool english;
  std::string details;
};

class Details : public testing::TestWithParam<DetailsCase> {};

// The limit is checked in bytes, not characters, since "·", "é" and "…" take more than one byte in
// UTF-8.
TEST_P(Details, NameTheChampionAndTheQueue) {
  const auto& c = GetParam();
  auto a = presence_activity(league::LiveGame{c.queue, c.champion, kStart}, c.english);
  EXPECT_EQ(a.details, c.details);
  EXPECT_LE(a.details.size(), kMaxDetailsBytes);
}

// The long cases sit at the 128 byte limit, of which "…" takes 3, leaving 125. So 200 letters keep
// 125; after 124 letters a two-byte "é" would end at 126 and is dropped whole; after 123 it ends
// at exactly 125 and stays. A name of one character counts as no name, and a queue without a text
// is left out.
INSTANTIATE_TEST_SUITE_P(
    Activity, Details,
    testing::Values(DetailsCase{"ranked in Portuguese", "Ahri", 420, false, "Ahri · Ranqueada Solo/Duo"},
                    DetailsCase{"ranked in English", "Ahri", 420, true, "Ahri · Ranked Solo/Duo"},
                    DetailsCase{"practice in English", "Ahri", 3140, true, "Ahri · Practice Tool"},
                    DetailsCase{"flex with white space", " \tAhri\u00A0", 440, false, "Ahri · Ranqueada Flex"},
                    DetailsCase{"queue alone", "", 420, false, "Ranqueada Solo/Duo"},
                    DetailsCase{"unknown queue", "Ahri", 1700, false, "Ahri"},
                    DetailsCase{"nothing in Portuguese", "", std::nullopt, false, "Em partida"},
                    DetailsCase{"nothing in English", "", std::nullopt, true, "In a match"},
                    DetailsCase{"one character", "A", 1700, false, "Em partida"},
                    DetailsCase{"200 letters", std::string(200, 'a'), 1700, false, std::string(125, 'a') + "…"},
                    DetailsCase{"cut before a two-byte character", std::string(124, 'a') + "ééééé", 1700, false,
                                std::string(124, 'a') + "…"},
                    DetailsCase{"cut after a two-byte character", std::string(123, 'a') + "ééééé", 1700, false,
                                std::string(123, 'a') + "é…"}),
    test::NameOfCase{});

TEST(Activity, PortugueseAndEnglishMembers) {
  auto pt = presence_activity(league::LiveGame{420, "Ahri", kStart}, false);
  EXPECT_EQ(pt, (Activity{0, "Ahri · Ranqueada Solo/Duo", "tovrel.gg", kStart, "https://tovrel.gg/icon-512.png", "Tovrel",
                          {{"Seja Tovrel", "https://tovrel.gg"}}}));
  auto en = presence_activity(league::LiveGame{420, "Ahri", kStart}, true);
  // The language changes the button's label and address, while the state line stays the same.
  EXPECT_EQ(en.buttons, (std::vector<ActivityButton>{{"Be Tovrel", "https://tovrel.gg/en"}}));
  EXPECT_EQ(en.state, "tovrel.gg");
}

// Only the part before "-" or "_" decides, in either case. So "ptx" and "fr-PT" are not
// Portuguese, and an empty language gives English.
TEST(Activity, EnglishUnlessTheLanguageIsPortuguese) {
  for (const char* pt : {"pt-BR", "pt", "pt_PT", "PT-br"}) EXPECT_FALSE(english_texts(pt)) << pt;
  for (const char* other : {"en-US", "", "es", "ptx", "fr-PT"}) EXPECT_TRUE(english_texts(other)) << other;
}

// A label may be a plain string or an object with a string label; other entries are skipped. The
// number is the count of button_urls. A member that is not an array counts as empty, and so does a
// null document.
TEST(Activity, StoredButtonsReadLabelsAndAddresses) {
  EXPECT_EQ(stored_buttons(json::Json::parse(R"({"buttons":["A",{"label":"B"},{"label":3},7],"metadata":{"button_urls":["x","y"]}})")),
            (StoredButtons{{"A", "B"}, 2}));
  EXPECT_EQ(stored_buttons(json::Json::parse(R"({"buttons":{"label":"A"},"metadata":{"button_urls":"x"}})")), StoredButtons{});
  EXPECT_EQ(stored_buttons(json::Json()), StoredButtons{});
}

}  // namespace
}  // namespace tvl::presence
