// The Discord link against the fake Discord on a Unix socket, on virtual time.
#include <gtest/gtest.h>

#include "presence/ipc.hpp"
#include "support/link_rig.hpp"
#include "support/case_name.hpp"

namespace tvl::presence {
namespace {

using test::FakeDiscord;
using namespace std::chrono_literals;

std::string frame(std::uint32_t opcode, const json::Json& body) { return encode_frame(opcode, body); }
// Builds a frame around any bytes: the header carries the body's size in bytes and the body goes
// in unchecked. This is how the cases send text that is not JSON, which frame() cannot do since it
// takes a Json value.
std::string raw_frame(std::uint32_t opcode, std::string_view body) {
  return FakeDiscord::header(opcode, static_cast<std::uint32_t>(body.size())) + std::string(body);
}
std::string ready() { return frame(kMessage, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}}); }

// A READY answer whose body is exactly `size` bytes.
std::string ready_of_size(std::size_t size) {
  // The padding fills what the 22 bytes of head and the 2 closing bytes leave over: for 65,536
  // that is 65,512 times 'x'. A size below 24 would wrap the unsigned subtraction, so callers stay
  // well above it.
  std::string head = R"({"evt":"READY","pad":")";
  std::string body = head + std::string(size - head.size() - 2, 'x') + "\"}";
  return raw_frame(kMessage, body);
}

struct HandshakeCase {
  std::string name;
  // Each string is one write by the fake, so a frame may be split over several strings or share
  // one with others. An empty list means no answer at all.
  std::vector<std::string> answer;
  std::optional<std::string> error;  // nothing: connected
};

class HandshakeAnswers : public testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeAnswers, GiveTheConnectionOrTheirError) {
  const auto& c = GetParam();
  test::LinkRig rig;
  FakeDiscord discord(rig.loop.executor(), rig.dir.path());
  discord.script.handshake = c.answer;
  auto link = rig.loop.run(ipc_connect(*rig.pipes, rig.loop.clock, "123"));
  if (c.error) {
    ASSERT_FALSE(link);
    EXPECT_EQ(ipc_error_text(link.error()), *c.error);
  } else {
    EXPECT_TRUE(link) << ipc_error_text(link.error());
  }
  // Checked for refused and silent cases too: the handshake is the first thing sent, whatever the
  // answer turns out to be.
  ASSERT_FALSE(discord.received().empty());
  EXPECT_EQ(discord.received()[0].raw, R"({"client_id":"123","v":1})");
  EXPECT_EQ(discord.received()[0].opcode, kHandshake);
}

// The cases pair up around the boundaries. A body of 65,536 bytes is taken, while a header
// announcing 65,537 is refused without any body following. An ERROR event is a refusal with
// whatever integer code it has, or 0 when it has none; a close frame is a refusal with 4000 but a
// plain close with 1000, with no code or with a fractional one. The split READY is cut after bytes
// 3 and 12, so once inside the header and once inside the body.
INSTANTIATE_TEST_SUITE_P(
    Link, HandshakeAnswers,
    testing::Values(
        HandshakeCase{"ready", {ready()}, std::nullopt},
        HandshakeCase{"ready split over writes", {ready().substr(0, 3), ready().substr(3, 9), ready().substr(12)}, std::nullopt},
        HandshakeCase{"ping and ready in one write", {frame(kPing, {{"n", 1}}) + ready()}, std::nullopt},
        HandshakeCase{"other opcodes skipped", {frame(0, {}) + frame(4, {}) + frame(7, {}), ready()}, std::nullopt},
        HandshakeCase{"body of 65536 bytes", {ready_of_size(65'536)}, std::nullopt},
        HandshakeCase{"length over the limit", {FakeDiscord::header(kMessage, 65'537)}, "unexpected data on the Discord pipe"},
        HandshakeCase{"error with a code", {frame(kMessage, {{"evt", "ERROR"}, {"data", {{"code", 4000}, {"message", "x"}}}})},
                      "Discord refused the request (code 4000)"},
        HandshakeCase{"error without a code", {frame(kMessage, {{"evt", "ERROR"}, {"data", {{"message", "x"}}}})},
                      "Discord refused the request (code 0)"},
        HandshakeCase{"error with a negative code", {frame(kMessage, {{"evt", "ERROR"}, {"data", {{"code", -1}}}})},
                      "Discord refused the request (code -1)"},
        HandshakeCase{"close with 4000", {frame(kClose, {{"code", 4000}, {"message", "Invalid Client ID"}})},
                      "Discord refused the request (code 4000)"},
        HandshakeCase{"close with 1000", {frame(kClose, {{"code", 1000}})}, "Discord closed the connection"},
        HandshakeCase{"close without a code", {frame(kClose, {{"message", "bye"}})}, "Discord closed the connection"},
        HandshakeCase{"close with a fractional code", {frame(kClose, {{"code", 4000.5}})}, "Discord closed the connection"},
        HandshakeCase{"another event", {frame(kMessage, {{"evt", "DISPATCH"}})}, "unexpected data on the Discord pipe"},
        HandshakeCase{"not JSON", {raw_frame(kMessage, "{nope")}, "unexpected data on the Discord pipe"},
        HandshakeCase{"silence", {}, "Discord did not answer in time"}),
    test::NameOfCase{});

TEST(Link, WithoutAnyPipeDiscordIsNotRunningAtOnce) {
  test::LinkRig rig;
  auto before = rig.loop.clock.steady();
  auto link = rig.loop.run(ipc_connect(*rig.pipes, rig.loop.clock, "123"));
  ASSERT_FALSE(link);
  EXPECT_EQ(ipc_error_text(link.error()), "Discord is not running");
  // The loop's clock is virtual, so an equal reading proves that no timer was waited for before
  // giving up.
  EXPECT_EQ(rig.loop.clock.steady(), before);
}

TEST(Link, ASilentPipeTakesThreeSecondsAndAnotherPipeIsTriedAfterARefusal) {
  test::LinkRig rig;
  FakeDiscord silent(rig.loop.executor(), rig.dir.path(), 0);
  // An empty script accepts the connection but never answers, which differs from having no pipe:
  // here the whole answer limit passes.
  silent.script.handshake = std::vector<std::string>{};
  auto before = rig.loop.clock.steady();
  auto timed_out = rig.loop.run(ipc_connect(*rig.pipes, rig.loop.clock, "123"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), IpcError::of(IpcError::Kind::Timeout));
  EXPECT_EQ(rig.loop.clock.steady() - before, kAnswerLimit);

  // The same pipe now refuses instead of staying silent, and a second one, at index 1, answers
  // normally. The refusal must not end the search.
  silent.script.handshake = std::vector<std::string>{frame(kMessage, {{"evt", "ERROR"}, {"data", {{"code", 4000}}}})};
  FakeDiscord second(rig.loop.executor(), rig.dir.path(), 1);
  auto link = rig.loop.run(ipc_connect(*rig.pipes, rig.loop.clock, "123"));
  ASSERT_TRUE(link);
  // A successful connect does not tell which pipe was taken, so one request is sent and looked for
  // on each side. Handshakes have their own opcode and do not count as kMessage.
  ASSERT_TRUE(rig.loop.run(set_activity(*link, std::nullopt, 7)));
  EXPECT_EQ(second.bodies(kMessage).size(), 1u);
  EXPECT_TRUE(silent.bodies(kMessage).empty());
}

// Starts each test with a finished handshake. The rig is declared first because the fake uses its
// loop and directory, and members are destroyed in reverse order, so the rig outlives both the
// fake and the link. A failed assertion in SetUp keeps the test body from running.
struct Connected : testing::Test {
  test::LinkRig rig;
  FakeDiscord discord{rig.loop.executor(), rig.dir.path()};
  IpcConnection link;

  void SetUp() override {
    auto made = rig.loop.run(ipc_connect(*rig.pipes, rig.loop.clock, "123"));
    ASSERT_TRUE(made);
    link = std::move(*made);
  }
  // Leaves out the handshake and any pongs, so the indexes count requests alone.
  std::vector<FakeDiscord::Received> requests() const {
    std::vector<FakeDiscord::Received> out;
    for (const auto& r : discord.received())
      if (r.opcode == kMessage) out.push_back(r);
    return out;
  }
};

Activity ahri() {
  return Activity{0, "Ahri · Ranqueada Solo/Duo", "tovrel.gg", 1'700'000'000, "https://tovrel.gg/icon-512.png", "Tovrel",
                  {{"Seja Tovrel", "https://tovrel.gg"}}};
}

TEST_F(Connected, SetAndClearWriteTheirRequestsWithRisingNonces) {
  auto shown = rig.loop.run(set_activity(link, ahri(), 4242));
  ASSERT_TRUE(shown);
  // The reply lists buttons by label only, unlike the request, which also carries their URLs.
  EXPECT_EQ((*shown)["buttons"], json::Json::array({"Seja Tovrel"}));
  auto cleared = rig.loop.run(set_activity(link, std::nullopt, 4242));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->is_null());
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // Comparing the raw text pins the exact bytes, key order included. The nonce joins the pid and a
  // rising number, and clearing is the same command with the activity key left out, not set to
  // null.
  EXPECT_EQ(sent[0].raw,
            R"({"args":{"activity":{"assets":{"large_image":"https://tovrel.gg/icon-512.png","large_text":"Tovrel"},)"
            R"("buttons":[{"label":"Seja Tovrel","url":"https://tovrel.gg"}],"details":"Ahri · Ranqueada Solo/Duo",)"
            R"("state":"tovrel.gg","timestamps":{"start":1700000000},"type":0},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"tvl-4242-1"})");
  EXPECT_EQ(sent[1].raw, R"({"args":{"pid":4242},"cmd":"SET_ACTIVITY","nonce":"tvl-4242-2"})");
}

TEST_F(Connected, APingWhileAReplyIsAwaitedGetsAPongWithItsBody) {
  // The ping arrives while set_activity is waiting, so that wait itself has to answer it and then
  // still find its reply. The non-ASCII letter checks that the body comes back unchanged.
  discord.script.ping_before_reply = json::Json{{"ping", "é"}, {"n", 12}};
  ASSERT_TRUE(rig.loop.run(set_activity(link, ahri(), 1)));
  auto pongs = discord.bodies(kPong);
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0], *discord.script.ping_before_reply);
}

struct ReplyCase {
  std::string name;
  std::vector<std::string> reply;  // message bodies; "{nonce}" stands for the request's nonce, "close" for a close frame
  // A null Json is still a success, for a reply without data; only nullopt selects the error.
  std::optional<json::Json> data;  // nothing: the error below
  std::string error;
};

class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AnswerTheirDataOrError) {
  const auto& c = GetParam();
  test::LinkRig rig;
  FakeDiscord discord(rig.loop.executor(), rig.dir.path());
  auto link = rig.loop.run(ipc_connect(*rig.pipes, rig.loop.clock, "123"));
  ASSERT_TRUE(link);
  // Set after the connect, so it shapes request replies only. Each body is copied because the
  // placeholder, 7 characters long, is overwritten with the nonce of the request at hand.
  discord.script.request = [&c](const std::string& nonce) {
    std::vector<std::string> frames;
    for (auto body : c.reply) {
      if (body == "close") {
        frames.push_back(frame(kClose, {{"code", 1000}}));
        continue;
      }
      if (auto at = body.find("{nonce}"); at != std::string::npos) body.replace(at, 7, nonce);
      frames.push_back(raw_frame(kMessage, body));
    }
    return frames;
  };
  auto before = rig.loop.clock.steady();
  auto r = rig.loop.run(set_activity(*link, ahri(), 1));
  if (c.data) {
    ASSERT_TRUE(r) << ipc_error_text(r.error());
    EXPECT_EQ(*r, *c.data);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(ipc_error_text(r.error()), c.error);
  }
  // Holds for every case: messages that are skipped on the way must not extend the limit.
  EXPECT_LE(rig.loop.clock.steady() - before, kAnswerLimit);
}

// A reply is matched by its nonce. Events, a body of null and data under "tvl-1-9" are passed
// over, and when nothing else comes the wait ends as a timeout.
INSTANTIATE_TEST_SUITE_P(
    Link, Replies,
    testing::Values(
        ReplyCase{"without data", {R"({"cmd":"SET_ACTIVITY","nonce":"{nonce}"})"}, json::Json(), ""},
        ReplyCase{"after events and other nonces",
                  {R"({"evt":"ACTIVITY_JOIN"})", R"({"nonce":"tvl-1-9","data":1})", "null", R"({"nonce":"{nonce}","data":{"ok":true}})"},
                  json::Json{{"ok", true}}, ""},
        ReplyCase{"an error", {R"({"evt":"ERROR","nonce":"{nonce}","data":{"code":4002}})"}, std::nullopt,
                  "Discord refused the request (code 4002)"},
        ReplyCase{"no reply", {R"({"nonce":"tvl-1-9"})"}, std::nullopt, "Discord did not answer in time"},
        ReplyCase{"a close", {"close"}, std::nullopt, "Discord closed the connection"}),
    test::NameOfCase{});

TEST_F(Connected, WaitClosedAnswersPingsAndEndsWithTheLinksEnd) {
  bool ended = false;
  IpcError error;
  // The coroutine takes its state as parameters, not captures: the lambda is a temporary gone
  // after this statement, while parameters live in the coroutine's frame. The references stay
  // valid because the test's locals and the fixture outlast the task.
  rig.loop.spawn([](IpcConnection& l, bool& done, IpcError& out) -> runtime::Task<void> {
    out = co_await wait_closed(l);
    done = true;
  }(link, ended, error));
  // Lets the task reach its wait before anything is sent.
  rig.loop.settle();
  discord.send(kPing, {{"n", 1}});
  discord.send(kMessage, {{"evt", "ACTIVITY_SPECTATE"}});
  rig.loop.settle();
  EXPECT_FALSE(ended);
  EXPECT_EQ(discord.bodies(kPong).size(), 1u);
  discord.close_with({{"code", 4000}});
  rig.loop.settle();
  ASSERT_TRUE(ended);
  EXPECT_EQ(error, IpcError::refused(4000));
}

TEST_F(Connected, WaitClosedSeesDiscordVanish) {
  // No close frame is scripted here, so there is no code to report and the end reads as Closed,
  // not as a refusal.
  discord.stop();
  EXPECT_EQ(rig.loop.run(wait_closed(link)), IpcError::of(IpcError::Kind::Closed));
}

// take_frame has three outcomes: an error, an empty optional when more bytes are needed, or a
// frame, which it removes from the front of the buffer.
TEST(Frames, TakeFrameWaitsForWholeFramesAndRefusesOversizedOnes) {
  std::string buffer = encode_frame(kMessage, {{"a", 1}}) + encode_frame(kPing, "x") + FakeDiscord::header(kMessage, 65'536);
  auto first = take_frame(buffer);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->opcode, kMessage);
  EXPECT_EQ((*first)->value, (json::Json{{"a", 1}}));
  auto second = take_frame(buffer);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->opcode, kPing);
  auto partial = take_frame(buffer);  // the header alone of a frame at the limit
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
  // An incomplete frame stays in the buffer, so later bytes can simply be appended.
  EXPECT_EQ(buffer.size(), kFrameHeader);
  // Fewer bytes than a header are also just incomplete, not an error.
  buffer.resize(6);
  EXPECT_FALSE(*take_frame(buffer));

  // One byte over the limit is refused from the header alone, with only 2 body bytes present, and
  // the buffer is left as it was.
  std::string oversized = FakeDiscord::header(kMessage, 65'537) + "{}";
  auto refused = take_frame(oversized);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IpcError::of(IpcError::Kind::Unexpected));
  EXPECT_EQ(oversized.size(), kFrameHeader + 2);

  // A body that does not parse is no framing error: the frame is consumed and its value is null,
  // leaving the verdict to the caller. During a handshake that becomes "unexpected data".
  std::string not_json = raw_frame(kMessage, "{nope");
  auto null_body = take_frame(not_json);
  ASSERT_TRUE(null_body && *null_body);
  EXPECT_TRUE((*null_body)->value.is_null());
  EXPECT_TRUE(not_json.empty());
}

}  // namespace
}  // namespace tvl::presence
