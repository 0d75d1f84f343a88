/*
 * Checks the update state machine as plain functions, with no clock, network or disk. update_step
 * takes a machine, an event and a context, changes the machine in place and returns the actions to
 * carry out; update_hold tells what keeps a ready package from being installed. Two tables cover
 * single steps and the precedence of the hold rules, and two longer tests carry one machine
 * through several events, where flags set by an early step decide a later one.
 */
#include "updater/machine.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace tvl::updater {
namespace {

using A = UpdateAction;
using Actions = std::vector<UpdateAction>;

// A context in which nothing stands in the way of an install. After the client's state and the
// time come two flags: busy, then a game found running. The time of 1000 lies past the grace end
// of 500 that ready() sets.
UpdateContext quiet(std::uint64_t now = 1000) { return {"Lobby", now, false, false}; }
// Varies the client's state alone; both flags stay false, so a hold for a game can come only from
// the state's name.
UpdateContext client(std::string state) { return {std::move(state), 1000, false, false}; }

// Puts a machine straight into a phase without the events that lead there, so the other fields,
// such as clicked and kept_package, keep their defaults.
UpdateMachine in(Phase p, bool auto_update = true) {
  UpdateMachine m;
  m.phase = std::move(p);
  m.auto_update = auto_update;
  return m;
}

// One step: the machine and context going in, then the exact actions, in order, and the phase
// coming out. An empty list means the step must ask for nothing.
struct StepCase {
  std::string name;
  UpdateMachine before;
  UpdateEvent event;
  UpdateContext ctx;
  Actions actions;
  Phase after;
};

class Step : public testing::TestWithParam<StepCase> {};

// Works on a copy, since update_step changes the machine it is given.
TEST_P(Step, AnswersActionsAndPhase) {
  auto c = GetParam();
  auto m = c.before;
  EXPECT_EQ(update_step(m, c.event, c.ctx), c.actions);
  EXPECT_EQ(m.phase, c.after);
}

// Some steps pass through more than one phase. Start with a kept 0.1.46 makes it ready and then
// asks whether anything holds it: in the lobby the answer is Check and Install, in champion select
// Check alone, and the phase stays ready. A failed install goes back to available rather than
// ready, because with automatic updates on a ready package would be installed again at once.
// Downloads are not held by a game: version 3 replaces a ready 2 while one is in progress.
INSTANTIATE_TEST_SUITE_P(
    Machine, Step,
    testing::Values(
        StepCase{"start kept auto on installs", in(Phase::up_to_date()), event::Start{"0.1.46"}, quiet(),
                 {A::Check, A::Install}, Phase::installing("0.1.46")},
        StepCase{"start kept in champ select waits", in(Phase::up_to_date()), event::Start{"0.1.46"},
                 client("ChampSelect"), {A::Check}, Phase::ready("0.1.46")},
        StepCase{"start without version only checks", in(Phase::available("2")), event::Start{}, quiet(), {A::Check},
                 Phase::available("2")},
        StepCase{"check now from up to date", in(Phase::up_to_date()), event::CheckNow{}, quiet(), {A::Check},
                 Phase::checking()},
        StepCase{"check now while checking starts no second check", in(Phase::checking()), event::CheckNow{},
                 quiet(), {}, Phase::checking()},
        StepCase{"check now while downloading does nothing", in(Phase::downloading("2")), event::CheckNow{},
                 quiet(), {}, Phase::downloading("2")},
        StepCase{"result with auto off is available", in(Phase::checking(), false), event::CheckResult{"2"},
                 quiet(), {}, Phase::available("2")},
        StepCase{"result with auto on downloads", in(Phase::checking()), event::CheckResult{"2"}, quiet(),
                 {A::Download}, Phase::downloading("2")},
        StepCase{"result of the downloading version changes nothing", in(Phase::downloading("2")),
                 event::CheckResult{"2"}, quiet(), {}, Phase::downloading("2")},
        StepCase{"result of another version replaces a ready one", in(Phase::ready("2"), true),
                 event::CheckResult{"3"}, client("InProgress"), {A::Download}, Phase::downloading("3")},
        StepCase{"no result keeps a ready package", in(Phase::ready("2"), false), event::CheckResult{}, quiet(), {},
                 Phase::ready("2")},
        StepCase{"no result drops an available one", in(Phase::available("2"), false), event::CheckResult{},
                 quiet(), {}, Phase::up_to_date()},
        StepCase{"failed check outside checking changes nothing", in(Phase::available("2")), event::CheckFailed{},
                 quiet(), {}, Phase::available("2")},
        StepCase{"failed check back to up to date", in(Phase::checking()), event::CheckFailed{}, quiet(), {},
                 Phase::up_to_date()},
        StepCase{"download failed back to available", in(Phase::downloading("2")), event::DownloadFailed{},
                 quiet(), {}, Phase::available("2")},
        StepCase{"install failed back to available without ready check", in(Phase::installing("2")),
                 event::InstallFailed{}, quiet(), {}, Phase::available("2")},
        StepCase{"install deferred in game stays ready", in(Phase::installing("2")), event::InstallDeferred{},
                 UpdateContext{"None", 1000, false, true}, {}, Phase::ready("2")},
        StepCase{"click in up to date checks", in(Phase::up_to_date(), false), event::Click{}, quiet(), {A::Check},
                 Phase::checking()},
        StepCase{"click in available downloads", in(Phase::available("2"), false), event::Click{}, quiet(),
                 {A::Download}, Phase::downloading("2")},
        StepCase{"click in ready installs during a game", in(Phase::ready("2"), false), event::Click{},
                 UpdateContext{"InProgress", 1000, true, true}, {A::Install}, Phase::installing("2")},
        StepCase{"auto on in available downloads", in(Phase::available("2"), false), event::SetAutoUpdate{true},
                 quiet(), {A::Download}, Phase::downloading("2")},
        StepCase{"auto off in available changes only the flag", in(Phase::available("2"), true),
                 event::SetAutoUpdate{false}, quiet(), {}, Phase::available("2")},
        StepCase{"auto on in ready installs", in(Phase::ready("2"), false), event::SetAutoUpdate{true}, quiet(),
                 {A::Install}, Phase::installing("2")},
        StepCase{"tick changes nothing", in(Phase::available("2")), event::Tick{}, quiet(), {},
                 Phase::available("2")}),
    test::NameOfCase{});

// The time is 1000 at every step, so it is the client's state that releases the package:
// ChampSelect and InProgress hold it, EndOfGame does not. Start set kept_package, which lifts the
// grace period.
TEST(Machine, ReadyInChampSelectInstallsAtTheFirstTickAfterTheGame) {
  UpdateMachine m;
  EXPECT_EQ(update_step(m, event::Start{"0.1.46"}, client("ChampSelect")), Actions{A::Check});
  EXPECT_EQ(update_step(m, event::Tick{}, client("InProgress")), Actions{});
  EXPECT_EQ(update_step(m, event::Tick{}, client("EndOfGame")), Actions{A::Install});
  EXPECT_EQ(m.phase, Phase::installing("0.1.46"));
  EXPECT_TRUE(m.kept_package);
}

// With automatic updates off, the click is remembered through the download, so Downloaded leads
// straight to Install. The failure clears it; otherwise the next ready package would install
// without being asked for.
TEST(Machine, ClickedDownloadInstallsOnceDownloaded) {
  UpdateMachine m;
  m.auto_update = false;
  update_step(m, event::CheckNow{}, quiet());
  EXPECT_EQ(update_step(m, event::CheckResult{"2"}, quiet()), Actions{});
  EXPECT_EQ(update_step(m, event::Click{}, quiet()), Actions{A::Download});
  EXPECT_EQ(update_step(m, event::Downloaded{"2"}, quiet()), Actions{A::Install});
  EXPECT_EQ(update_step(m, event::InstallFailed{}, quiet()), Actions{});
  EXPECT_FALSE(m.clicked);
}

// An empty hold means the package may be installed now.
struct HoldCase {
  std::string name;
  UpdateMachine machine;
  UpdateContext ctx;
  std::optional<Hold> hold;
};

// A ready version 2 with automatic updates on and grace until 500, then changed by `edit`, which
// must take the machine by reference for its changes to count.
UpdateMachine ready(auto edit) {
  UpdateMachine m = in(Phase::ready("2"));
  m.grace_until = 500;
  edit(m);
  return m;
}
const auto none = [](UpdateMachine&) {};

class HoldOrder : public testing::TestWithParam<HoldCase> {};

TEST_P(HoldOrder, FirstRuleWins) { EXPECT_EQ(update_hold(GetParam().machine, GetParam().ctx), GetParam().hold); }

// The number in a name is the rule's rank, and many cases also meet a lower rule to prove the
// order: case 4 is busy as well, yet answers Click, and case 5 has a failure pending, yet answers
// Busy. Both time limits are exclusive: a retry set for 1000 no longer holds at 1000, nor grace
// until 500 at 500. A failure holds back its own version alone, so one of version 3 leaves version
// 2 free.
INSTANTIATE_TEST_SUITE_P(
    Machine, HoldOrder,
    testing::Values(
        HoldCase{"1 click beats a game", ready([](auto& m) { m.clicked = true; m.auto_update = false; }),
                 UpdateContext{"InProgress", 10, true, true}, std::nullopt},
        HoldCase{"2 game probe", ready([](auto& m) { m.auto_update = false; }), UpdateContext{"None", 1000, true, true},
                 Hold::InGame},
        HoldCase{"3 client state", ready([](auto& m) { m.auto_update = false; }), client("GameStart"), Hold::InGame},
        HoldCase{"3 reconnect", ready(none), client("Reconnect"), Hold::InGame},
        HoldCase{"4 auto off", ready([](auto& m) { m.auto_update = false; }), UpdateContext{"Lobby", 1000, true, false},
                 Hold::Click},
        HoldCase{"5 busy", ready([](auto& m) { m.recent_failure = RecentFailure{"2", 5000}; }),
                 UpdateContext{"Lobby", 1000, true, false}, Hold::Busy},
        HoldCase{"6 retry before kept", ready([](auto& m) { m.recent_failure = RecentFailure{"2", 5000}; m.kept_package = true; }),
                 quiet(1000), Hold::Retry},
        HoldCase{"6 retry over at its time", ready([](auto& m) { m.recent_failure = RecentFailure{"2", 1000}; }),
                 quiet(1000), std::nullopt},
        HoldCase{"6 retry of another version", ready([](auto& m) { m.recent_failure = RecentFailure{"3", 5000}; }),
                 quiet(1000), std::nullopt},
        HoldCase{"7 kept beats grace", ready([](auto& m) { m.kept_package = true; }), quiet(100), std::nullopt},
        HoldCase{"8 grace after the clock went back", ready(none), quiet(100), Hold::Grace},
        HoldCase{"9 nothing holds", ready(none), quiet(500), std::nullopt}),
    test::NameOfCase{});

// Compares the exact text, so key order counts, and a phase without a version must leave the key
// out rather than write null.
TEST(Machine, PhaseJson) {
  EXPECT_EQ(phase_json(Phase::up_to_date()).dump(), R"({"kind":"upToDate"})");
  EXPECT_EQ(phase_json(Phase::ready("0.1.46")).dump(), R"({"kind":"ready","version":"0.1.46"})");
}

}  // namespace
}  // namespace tvl::updater
