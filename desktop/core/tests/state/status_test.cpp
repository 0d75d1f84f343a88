/*
 * Tests the status that the program shows: its JSON form, the setters that change it and the probe
 * that tells whether work is under way. The setters work on a Locked<Status>, and call the change
 * callback only when the new value differs from the stored one. The client and recorder setters
 * also log. A recorder state is checked as tagged JSON and as display text, and that same text is
 * what its log line carries.
 */
#include "state/status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.hpp"
#include "log/log.hpp"
#include "support/case_name.hpp"

namespace tvl::state {
namespace {

// Counts calls of the callbacks it hands out. They hold a pointer to this object, so it must stay
// in place for as long as they may be called.
struct Counter {
  int n = 0;
  Changed fn() {
    return [this] { ++n; };
  }
};

TEST(StatusJson, MembersInOrderAndHiddenOnesLeftOut) {
  Status s;
  // Both members get a value other than the default, so their absence below means they are never
  // written, not that they were skipped as empty.
  s.work_count = 3;
  s.busy_until = 99;
  EXPECT_EQ(json::write_compact(json::encode(s)),
            R"({"client":"","recordingGame":null,"moments":0,"captureError":null,"lastSync":null,)"
            R"("nextSync":null,"syncing":false,"syncHeld":false,"rec":{"state":"off"},"encoder":"",)"
            R"("cost":null,"verifiedAccount":null,"clipsTotal":0,"clipsSent":0,"clipsWaiting":[]})");
}

TEST(StatusJson, CostThatIsNotFiniteIsNull) {
  // JSON has no form for NaN or infinity. Writing and parsing again shows that the output stays
  // valid and that a reader gets null.
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    Status s;
    s.cost = v;
    EXPECT_TRUE(json::parse(json::write_compact(json::encode(s)))->at("cost").is_null());
  }
  Status s;
  s.cost = 0.05;
  EXPECT_EQ(json::parse(json::write_compact(json::encode(s)))->at("cost"), 0.05);
}

struct RecCase {
  RecorderState state;
  std::string json;
  std::string text;
};
// RecCase has no name member, so its JSON stands for it in test output. The overload must share
// the namespace of RecCase for googletest to find it.
void PrintTo(const RecCase& c, std::ostream* os) { *os << c.json; }

class RecorderStates : public testing::TestWithParam<RecCase> {};

TEST_P(RecorderStates, TaggedByStateAndTexted) {
  const auto& c = GetParam();
  EXPECT_EQ(json::write_compact(json::encode(c.state)), c.json);
  EXPECT_EQ(status_text(c.state), c.text);
  auto back = json::decode_text<RecorderState>(c.json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    All, RecorderStates,
    testing::Values(RecCase{rec::Off{}, R"({"state":"off"})", "off"},
                    RecCase{rec::Waiting{}, R"({"state":"waiting"})", "waiting for a game"},
                    RecCase{rec::Armed{}, R"({"state":"armed"})", "armed"},
                    RecCase{rec::Capturing{30}, R"({"state":"capturing","fps":30})", "capturing at 30 fps"},
                    RecCase{rec::Error{"no window"}, R"({"state":"error","reason":"no window"})",
                            "error: no window"}),
    tvl::test::NameOfCase{});

TEST(RecorderStates, UnknownTagOrMissingMemberFails) {
  // A known tag is not enough: capturing needs its fps and error its reason, and no default is
  // filled in.
  for (const char* text : {R"({"state":"paused"})", R"({"state":"capturing"})", R"({"state":"error"})", "{}"})
    EXPECT_FALSE(json::decode_text<RecorderState>(text)) << text;
}

TEST(ClientState, LogsAndAnnouncesOnlyRealChanges) {
  log::Capture logs;
  runtime::Locked<Status> status;
  Counter changed;
  set_client_state(status, "ChampSelect", changed.fn());
  // Repeats the phase already stored, so three calls give two callbacks and two log lines.
  set_client_state(status, "ChampSelect", changed.fn());
  set_client_state(status, "InProgress", changed.fn());
  EXPECT_EQ(status.get().client, "InProgress");
  EXPECT_EQ(changed.n, 2);
  auto lines = logs.named("client state");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].field("phase"), "InProgress");
}

struct RecStep {
  RecorderState from;
  RecorderState to;
  // Whether the step counts as a change; status, previous and the callback must all agree on it.
  bool stored;
  std::optional<std::string> logged;  // the `state` field of "recorder state"
};
void PrintTo(const RecStep& c, std::ostream* os) {
  *os << status_text(c.from) << " -> " << status_text(c.to);
}

class RecorderSetter : public testing::TestWithParam<RecStep> {};

TEST_P(RecorderSetter, StoresLogsAndAnnounces) {
  const auto& c = GetParam();
  log::Capture logs;
  runtime::Locked<Status> status;
  status.with([&](Status& s) { s.rec = c.from; });
  // The caller keeps this second copy of the state, and the setter has to move it along with the
  // one in the status.
  RecorderState previous = c.from;
  Counter changed;
  set_recorder_state(status, previous, c.to, 42, changed.fn());
  EXPECT_EQ(changed.n, c.stored ? 1 : 0);
  EXPECT_EQ(status.get().rec, c.stored ? c.to : c.from);
  EXPECT_EQ(previous, c.stored ? c.to : c.from);
  auto lines = logs.named("recorder state");
  if (c.logged) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].field("state"), *c.logged);
    EXPECT_EQ(lines[0].field("game_id"), "42");
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

// Storing and logging follow different rules. A drop from 30 to 29 fps is stored and announced but
// gives no log line, so a wavering frame rate does not fill the log. Another kind of state, or an
// error with a new reason, is logged.
INSTANTIATE_TEST_SUITE_P(
    Steps, RecorderSetter,
    testing::Values(RecStep{rec::Off{}, rec::Off{}, false, std::nullopt},
                    RecStep{rec::Capturing{30}, rec::Capturing{30}, false, std::nullopt},
                    RecStep{rec::Capturing{30}, rec::Capturing{29}, true, std::nullopt},
                    RecStep{rec::Capturing{30}, rec::Error{"lost"}, true, "error: lost"},
                    RecStep{rec::Error{"a"}, rec::Error{"b"}, true, "error: b"},
                    RecStep{rec::Waiting{}, rec::Armed{}, true, "armed"}),
    tvl::test::NameOfCase{});

TEST(ClipsWaiting, AnnouncesOnlyADifferentList) {
  runtime::Locked<Status> status;
  Counter changed;
  set_clips_waiting(status, {{7, 0}}, changed.fn());
  set_clips_waiting(status, {{7, 0}}, changed.fn());
  // Same game, but the other number went from 0 to 2, which makes the list different; the first
  // and third calls are the two that count.
  set_clips_waiting(status, {{7, 2}}, changed.fn());
  EXPECT_EQ(changed.n, 2);
  EXPECT_EQ(status.get().clipsWaiting, (std::vector<GameClips>{{7, 2}}));
}

struct HoldCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; kNow is usable
  // there because it is a constant at namespace scope.
  void (*change)(Status&);
  bool busy;
};
using tvl::test::PrintTo;

class HoldProbeCases : public testing::TestWithParam<HoldCase> {};

constexpr std::int64_t kNow = 1'700'000'000;

TEST_P(HoldProbeCases, BusyWhileWorkRuns) {
  Status s;
  // A phase that is not a game, so a busy answer can only come from the case's own change. The
  // probe must also pass it through unaltered.
  s.client = "Lobby";
  GetParam().change(s);
  EXPECT_EQ(hold_probe(s, kNow), (HoldProbe{s.client, GetParam().busy}));
}

// Each case sets a single reason, which shows that one is enough. Clips keep it busy while fewer
// are sent than there are in total: 3 of 5 does, 5 of 5 does not. The two times must lie after
// now, so a time equal to kNow is already over.
INSTANTIATE_TEST_SUITE_P(
    Table, HoldProbeCases,
    testing::Values(HoldCase{"idle", [](Status&) {}, false},
                    HoldCase{"syncing", [](Status& s) { s.syncing = true; }, true},
                    HoldCase{"recording", [](Status& s) { s.recordingGame = 5; }, true},
                    HoldCase{"jobs", [](Status& s) { s.work_count = 1; }, true},
                    HoldCase{"clips 3 of 5", [](Status& s) { s.clipsTotal = 5, s.clipsSent = 3; }, true},
                    HoldCase{"clips 5 of 5", [](Status& s) { s.clipsTotal = 5, s.clipsSent = 5; }, false},
                    HoldCase{"fast sync ahead", [](Status& s) { s.fast_sync_until = kNow + 1; }, true},
                    HoldCase{"fast sync over", [](Status& s) { s.fast_sync_until = kNow; }, false},
                    HoldCase{"finishing ahead", [](Status& s) { s.busy_until = kNow + 180; }, true},
                    HoldCase{"finishing over", [](Status& s) { s.busy_until = kNow; }, false}),
    tvl::test::NameOfCase{});

}  // namespace
}  // namespace tvl::state
