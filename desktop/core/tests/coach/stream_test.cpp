// The streamed coach answer: the event parser on chunks cut anywhere, the relay to the page's
// channel with its "dropped" ending, and the ask against the fake site.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/coach_rig.hpp"
#include "coach/stream.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"
#include "support/fake_coach_site.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_tokens.hpp"
#include "support/temp_dir.hpp"

namespace tvl::coach {
namespace {

using Records = std::vector<StreamRecord>;

// One buffer lives through all the chunks, so a record begun in one chunk can be finished by a
// later one. Whatever is still unfinished at the end stays in the buffer and is not returned.
Records parse_in_pieces(const std::vector<std::string>& chunks) {
  StreamBuffer buffer;
  Records out;
  for (const auto& c : chunks)
    for (auto& r : parse_stream_events(buffer, c)) out.push_back(std::move(r));
  return out;
}

// The record holding just an id and a retry has no data, so three records are expected from four
// blocks.
TEST(StreamParser, EveryCutGivesTheSameRecordsInOrder) {
  // CRLF and LF line ends, a comment, an id, a two-byte character and a record without data.
  const std::string stream =
      ": hello\r\nevent: start\r\ndata: {\"turnId\":\"t1\"}\r\n\r\n"
      "id: 4\nretry: 10\n\n"
      "event: delta\ndata: {\"text\":\"Ol\xC3\xA1\"}\n\n"
      "event: done\ndata: {}\r\n\r\n";
  const Records expected = {{"start", R"({"turnId":"t1"})"}, {"delta", "{\"text\":\"Ol\xC3\xA1\"}"}, {"done", "{}"}};
  // The loop runs from 0 up to and including the full size, so the first or the second piece is
  // empty at the ends. In between, the cut also falls between a carriage return and its line feed,
  // and between the two bytes of the accented letter.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    EXPECT_EQ(parse_in_pieces({stream.substr(0, cut), stream.substr(cut)}), expected) << "cut at " << cut;
  // One byte per chunk is the hardest split: line ends, field names and the two-byte character are
  // all taken apart at once.
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(parse_in_pieces(bytes), expected);
}

// A whole stream given as one chunk, and the records it must produce. An empty list means that the
// text is consumed without a record.
struct RecordCase {
  std::string name;
  std::string stream;
  Records records;
};
using tvl::test::PrintTo;
class StreamRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(StreamRecordTest, ReadsTheRecord) { EXPECT_EQ(parse_in_pieces({GetParam().stream}), GetParam().records); }

// Data lines are joined with a line feed, so two bare `data` lines, both empty, give "\n". One
// space after the colon is dropped and a second is kept. Without an event line the name is
// "message", but a bare `event` line sets it to the empty string. A record without data is not
// reported, even when it is named done. The invalid byte 0xFF comes out as the replacement
// character U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamRecordTest,
    testing::Values(
        RecordCase{"two data lines", "data: a\r\ndata: b\r\n\r\n", {{"message", "a\nb"}}},
        RecordCase{"two spaces keep one", "data:  x\n\n", {{"message", " x"}}},
        RecordCase{"comment only", ": keep-alive\n\n", {}},
        RecordCase{"id and retry only", "id: 1\nretry: 5\n\n", {}},
        RecordCase{"done without data", "event: done\n\n", {}},
        RecordCase{"bare event line", "event\ndata: 1\n\n", {{"", "1"}}},
        RecordCase{"later event wins", "event: a\nevent: b\ndata: 1\n\n", {{"b", "1"}}},
        RecordCase{"bare data line", "data\ndata\n\n", {{"message", "\n"}}},
        RecordCase{"lone carriage return ends no line", "data: a\rb\n\n", {{"message", "ab"}}},
        RecordCase{"invalid bytes replaced", "data: \xFF\n\n", {{"message", "\xEF\xBF\xBD"}}},
        RecordCase{"unfinished record stays", "data: a\n\ndata: b\n", {{"message", "a"}}}),
    test::NameOfCase{});

TEST(StreamRelay, EventsArriveWholeThenDone) {
  test::Loop loop;
  test::FakeChannel channel;
  // The four chunks are cut inside the JSON text, between a carriage return and its line feed, and
  // inside the word `data`.
  test::ScriptedStream answer({"event: start\ndata: {\"turn", "Id\":\"t1\"}\r", "\n\r\nevent: done\nda", "ta: {}\n\n"});
  log::Capture logs;
  loop.run(relay_stream(answer, channel));
  ASSERT_EQ(channel.messages.size(), 2u);
  EXPECT_EQ(json::write_compact(channel.messages[0]), R"({"data":{"turnId":"t1"},"event":"start"})");
  EXPECT_EQ(json::write_compact(channel.messages[1]), R"({"data":{},"event":"done"})");
  // Four reads bring the chunks and the fifth finds the end of the stream.
  EXPECT_EQ(answer.reads, 5);  // reads on after "done" until the site closes
  EXPECT_TRUE(logs.named("coach stream ended before done").empty());
}

// A stream that stops without a proper done record, and the messages the page must still receive.
// `fail_at_end` makes the stream finish with a failure instead of a normal close; the page gets
// the same ending either way.
struct EndCase {
  std::string name;
  std::vector<std::string> chunks;
  bool fail_at_end;
  std::vector<std::string> messages;
};
class StreamEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(StreamEndTest, EndsWithDroppedWithoutDone) {
  const auto& c = GetParam();
  test::Loop loop;
  test::FakeChannel channel;
  test::ScriptedStream answer(c.chunks, c.fail_at_end);
  log::Capture logs;
  loop.run(relay_stream(answer, channel));
  std::vector<std::string> got;
  for (const auto& m : channel.messages) got.push_back(json::write_compact(m));
  EXPECT_EQ(got, c.messages);
  // The early end is logged once in each of these cases, whether the stream was closed, was lost
  // or carried too much.
  auto ended = logs.named("coach stream ended before done");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].target, "tvl_desktop::coach");
}

// This error is written by the relay, not by the site, so the page always has a last message to
// react to when done did not come.
const std::string kDropped = R"({"data":{"code":"dropped"},"event":"error"})";

// In "closed mid record" the finished record is delivered and the half one is thrown away. "done
// without data" yields no record, so it does not count as done. Data that is not JSON is passed on
// as null under its event name. In the 300 KB case the blank line does arrive, after two pieces of
// about 150'000 bytes, yet the oversized record is not delivered.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamEndTest,
    testing::Values(EndCase{"empty body", {}, false, {kDropped}},
                    EndCase{"closed mid record", {"data: 1\n\ndata: {\"x\""}, false, {R"({"data":1,"event":"message"})", kDropped}},
                    EndCase{"connection lost", {"data: 2\n\n"}, true, {R"({"data":2,"event":"message"})", kDropped}},
                    EndCase{"done without data", {"event: done\n\n"}, false, {kDropped}},
                    EndCase{"not json", {"event: x\ndata: hi\n\n"}, false, {R"({"data":null,"event":"x"})", kDropped}},
                    EndCase{"300 KB without a blank line",
                            {"data: " + std::string(150'000, 'a'), std::string(150'000, 'a'), "\n\n"},
                            false,
                            {kDropped}}),
    test::NameOfCase{});

// The first message cannot be delivered, so the relay stops after one read and leaves the second
// chunk alone. It sends no dropped error, as there is nobody to receive it.
TEST(StreamRelay, APageThatLeftStopsTheRelayWithoutDropped) {
  test::Loop loop;
  test::FakeChannel channel;
  channel.gone = true;
  test::ScriptedStream answer({"data: 1\n\n", "data: 2\n\n"});
  loop.run(relay_stream(answer, channel));
  EXPECT_EQ(answer.reads, 1);
  EXPECT_TRUE(channel.messages.empty());
}

TEST(CoachAsk, StreamsTheSitesAnswerToTheChannel) {
  test::CoachRig rig;
  test::add_coach_routes(rig.site);
  auto channel = std::make_shared<test::FakeChannel>();
  // The extra fields are there to show that the request is forwarded as the page wrote it: the
  // body the site receives is compared with the whole object below.
  json::Json request{{"match", "EUW1_77"}, {"question", "Por que morri?"}, {"locale", "pt-BR"}, {"clientId", "desktop"}};
  // The ask itself answers null once the stream is over. The content reaches the page through the
  // channel alone.
  EXPECT_EQ(rig.outcome(coach_ask(rig.coach, request, channel)), "null");
  std::vector<std::string> events;
  for (const auto& m : channel->messages) events.push_back(m["event"]);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "delta", "answer", "done"}));
  auto sent = rig.site.requests_to("/api/coach/ask");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, json::write_compact(request));
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");
}

TEST(CoachAsk, AnEarlyCloseEndsWithDropped) {
  test::CoachRig rig;
  // The second argument cuts the site's answer 10 bytes after the end of the start record, so the
  // next record is begun but never finished.
  test::add_coach_routes(rig.site, test::sse_record("start", {{"turnId", "t"}}).size() + 10);
  auto channel = std::make_shared<test::FakeChannel>();
  log::Capture logs;
  EXPECT_EQ(rig.outcome(coach_ask(rig.coach, json::Json{{"match", "EUW1_77"}}, channel)), "null");
  // Whether the bytes before the cut reach the client first is up to the transport; the run
  // always ends with the dropped error.
  ASSERT_FALSE(channel->messages.empty());
  // Two messages mean that the start record got through before the close; one means that just the
  // dropped error did. Both are accepted, so the check on "start" applies to the first situation.
  if (channel->messages.size() == 2) {
    EXPECT_EQ(channel->messages[0]["event"], "start");
  }
  EXPECT_LE(channel->messages.size(), 2u);
  EXPECT_EQ(json::write_compact(channel->messages.back()), kDropped);
  EXPECT_EQ(logs.named("coach stream ended before done").size(), 1u);
}

// An answer that brings a short event now and then, slower than the site's own stall rule takes,
// still lives: it arrives whole under the stream's rule. One that goes silent ends at that rule,
// with the dropped error, long before the ask's deadline. (The bounds are lowered, so the case
// takes seconds; the fake site paces its stream on its own thread.)
TEST(CoachAsk, ASlowLivingStreamArrivesWholeAndASilentOneEndsAtItsStall) {
  using namespace std::chrono_literals;
  constexpr auto kGap = 1500ms;     // between two events: past the lowered site stall
  constexpr auto kSilence = 60s;    // the silent stream's pause, far past the stream's stall
  constexpr int kStatusEvents = 3;
  // Both rounds use the same site, limits and answer and differ in the pause alone. The peer, the
  // API object and the coach are built anew, so nothing carries over from the slow round to the
  // silent one.
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "slow");
    test::Loop loop;
    test::FakePeer site;
    api::ApiLimits limits;
    // The general bound and the stream's own bound are set apart, and both must be set before the
    // API object is built from them. If the ask were held to the general bound, the slow stream
    // would be cut off.
    limits.stall = net::StallBound{16, 1s};
    limits.stream_stall = net::StallBound{1, 1s};
    auto api = std::make_shared<api::Api>(std::vector<std::string>{site.url()}, std::make_shared<test::FakeTokens>(),
                                          loop.clock, net::Trust::system(), limits);
    test::TempDir dir;
    auto coach = new_coach(api, dir.path());
    // The flag is shared by the test and the body source, which runs on the site's thread. It is
    // atomic because the two threads use it at the same time, and held by a shared pointer so that
    // it lives as long as either side needs it.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto ask = test::site_answer(200, "", {{"content-type", "text/event-stream"}});
    const std::chrono::milliseconds pause = silent ? kSilence : kGap;
    // Each call returns the next piece of the body, counted by `n`, which the mutable lambda keeps
    // between calls. Call 0 answers at once with "data: 0", calls 1 and 2 pause and then give the
    // next numbers, and call 3 pauses and gives done. Call 4 pauses and returns an empty string,
    // which ends the body.
    ask.body_source = [released, pause, n = 0]() mutable -> std::string {
      const int k = n++;
      if (k > 0) {
        // Bounded either way: the silent stream's pause ends early once the test is done.
        for (auto waited = 0ms; waited < pause && !*released; waited += 50ms) std::this_thread::sleep_for(50ms);
      }
      if (k < kStatusEvents) return "data: " + std::to_string(k) + "\n\n";
      if (k == kStatusEvents) return "event: done\ndata: {}\n\n";
      return "";
    };
    site.route("POST", "/api/coach/ask", ask);
    auto channel = std::make_shared<test::FakeChannel>();
    log::Capture logs;
    // Real time is measured here, since the site's thread really sleeps.
    const auto started = std::chrono::steady_clock::now();
    auto asked = loop.run(coach_ask(coach, json::Json{{"match", "EUW1_77"}}, channel));
    const auto took = std::chrono::steady_clock::now() - started;
    // The flag is set before any assertion can leave the test. A site thread still in its pause
    // then wakes within one step of about 50 ms instead of sleeping out the full minute.
    released->store(true);
    // Even the silent stream ends with a null answer, not an error: once the site has accepted the
    // ask, trouble is reported through the channel.
    ASSERT_TRUE(asked && asked->is_null());
    std::vector<std::string> got;
    for (const auto& m : channel->messages) got.push_back(json::write_compact(m));
    if (silent) {
      // The first event was sent without a pause and therefore arrives. The next would come after
      // 60 seconds, so the stall rule ends the stream before it.
      EXPECT_EQ(got, (std::vector<std::string>{R"({"data":0,"event":"message"})", kDropped}));
      // Half the silence, 30 seconds, is far more than the lowered bound needs but still proves
      // that the pause was not waited out.
      EXPECT_LT(took, kSilence / 2) << "the silent stream waited for the site";
    } else {
      std::vector<std::string> whole;
      // The numbers 0 to 2 are valid JSON, so they reach the page as numbers and not as strings.
      for (int k = 0; k < kStatusEvents; ++k) whole.push_back(R"({"data":)" + std::to_string(k) + R"(,"event":"message"})");
      whole.push_back(R"({"data":{},"event":"done"})");
      EXPECT_EQ(got, whole);
      EXPECT_TRUE(logs.named("coach stream ended before done").empty());
    }
  }
}

TEST(CoachAsk, RefusalsAndBadRequests) {
  test::CoachRig rig;
  // A 201 is no error status, yet the ask treats it as a refusal and takes the code from the body.
  // The status is passed on unchanged.
  rig.site.route("POST", "/api/coach/ask", test::site_answer(201, R"({"error":"odd"})"));
  auto channel = std::make_shared<test::FakeChannel>();
  log::Capture logs;
  EXPECT_EQ(rig.outcome(coach_ask(rig.coach, json::Json{{"match", "EUW1_77"}}, channel)),
            R"({"code":"odd","message":"","retryAfterS":null,"status":201})");
  // This count is taken before the second refusal below, so one entry belongs to the 201.
  EXPECT_EQ(logs.named("coach ask refused").size(), 1u);
  rig.site.route("POST", "/api/coach/ask", test::site_answer(429, "", {{"retry-after", "12"}}));
  EXPECT_EQ(rig.outcome(coach_ask(rig.coach, json::Json{{"match", "EUW1_77"}}, channel)),
            R"({"code":"rate_limited","message":"","retryAfterS":12,"status":429})");
  // Refusals are handed back as the result of the ask. The channel stays silent, without even a
  // dropped error, because no stream was begun.
  EXPECT_TRUE(channel->messages.empty());

  auto before = rig.site.requests().size();
  // The four requests fail for different reasons: a match id in small letters, a number in place
  // of the id, an array and a null. All are refused with the same text before the site is called,
  // as the unchanged request count shows.
  for (auto request : {json::Json{{"match", "euw1_77"}}, json::Json{{"match", 77}}, json::Json::array(), json::Json()})
    EXPECT_EQ(rig.outcome(coach_ask(rig.coach, request, channel)), R"({"code":"bad_request","status":400})");
  EXPECT_EQ(rig.site.requests().size(), before);
}

}  // namespace
}  // namespace tvl::coach
