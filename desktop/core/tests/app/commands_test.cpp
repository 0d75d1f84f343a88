/*
 * Sends commands through the dispatcher to a fake shell and checks what is answered, which window
 * operations follow and whether the program exits. A Fixture ties the loop, the shell and the App
 * state together; its `call` dispatches one command, settles the loop and hands back the reply
 * that recorded the answer. Tests set the window's state or the settings first, make the call,
 * then read the reply, the window's `ops` and the shell's exit code. Fixtures are not shared
 * between tests, so these records start empty.
 */
#include <gtest/gtest.h>

#include "state/app.hpp"
#include "app/commands.hpp"
#include "app/win_action.hpp"
#include "support/fake_shell.hpp"
#include "support/loop.hpp"
#include "support/case_name.hpp"

namespace tvl {
namespace {

// The order of the members is their order of construction: the shell needs the loop's executor,
// `settings` points into `app`, and `main` is made by the shell.
struct Fixture {
  test::Loop loop;
  test::FakeShell shell{loop.executor()};
  std::shared_ptr<state::App> app = std::make_shared<state::App>();
  runtime::Locked<state::Settings>* settings = &app->settings;
  std::shared_ptr<test::FakeWindow> main = shell.add_window("main", {700, 980});
  // The shell gets the same App that `settings` points into, so a setting changed by a test is the
  // one the command reads.
  Fixture() { shell.manage(app); }

  // Dispatches and runs the call's task; answers the reply.
  std::shared_ptr<test::FakeReply> call(std::string command, json::Json args, bool* handled = nullptr) {
    auto c = test::FakeShell::call(std::move(command), std::move(args));
    // Taken before `c` is moved into the dispatcher, since the reply could not be reached through
    // `c` afterwards.
    auto reply = std::static_pointer_cast<test::FakeReply>(c.reply);
    bool h = app::dispatch_command(shell, std::move(c));
    if (handled) *handled = h;
    // The dispatcher returns whether it knows the name, while the command's own task may still be
    // waiting on the loop. The reply is complete only after this.
    loop.settle();
    return reply;
  }
};

// The names are near misses of real ones: another case, a letter too many or too few, a leading
// space, and nothing. An unhandled call is left unanswered, so the error text is up to the caller
// of the dispatcher.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Fixture f;
  for (auto name : {"View", "win_actionx", "win_actio", " win_action", ""}) {
    bool handled = true;
    auto reply = f.call(name, json::Json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(reply->answers, 0) << name;
  }
  EXPECT_EQ(shell::command_not_found("View"), "Command View not found");
}

// A missing key, a number and a null all count as handled, since the command's name is known, and
// are answered with an error.
TEST(Dispatcher, ArgumentErrorsNameTheKeyAndTheCommandAndRunNothing) {
  Fixture f;
  for (auto args : {json::Json::object(), json::Json{{"action", 3}}, json::Json{{"action", nullptr}}}) {
    bool handled = false;
    auto reply = f.call("win_action", args, &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(reply->error) << args.dump();
    EXPECT_NE(reply->error->find("win_action"), std::string::npos) << *reply->error;
    EXPECT_NE(reply->error->find("action"), std::string::npos) << *reply->error;
  }
  EXPECT_EQ(*f.call("win_action", json::Json::object())->error, "command win_action: argument action is missing");
  // Covers all the calls above, as they share one window.
  EXPECT_TRUE(f.main->ops.empty());
}

TEST(Dispatcher, ClientWritingCommandsAreTakenOnlyFromTheProgramsWindows) {
  EXPECT_TRUE(app::writes_to_client("cs_import"));
  EXPECT_TRUE(app::writes_to_client("drills_start"));
  EXPECT_FALSE(app::writes_to_client("win_action"));
  for (auto label : {"main", "champselect", "csoverlay"}) EXPECT_TRUE(app::is_own_window(label));
  EXPECT_FALSE(app::is_own_window("other"));
}

TEST(Events, ChangedGoesToEveryWindowWithoutPayload) {
  Fixture f;
  shell::emit_changed(f.shell);
  ASSERT_EQ(f.shell.emitted.size(), 1u);
  // "*" stands for all windows; the shell records one emit, and the main window's own list shows
  // that it was delivered.
  EXPECT_EQ(f.shell.emitted[0].target, "*");
  EXPECT_EQ(f.shell.emitted[0].event, "tvl://changed");
  EXPECT_TRUE(f.shell.emitted[0].payload.is_null());
  EXPECT_EQ(f.main->events.size(), 1u);
}

// `answer` is the maximised state after the action, not before it. `exits` is false unless a row
// says otherwise.
struct ActionCase {
  const char* action;
  bool maximized_before;
  bool close_to_tray;
  std::vector<std::string> ops;
  std::optional<bool> answer;  // empty: the error "unknown window action"
  bool exits = false;
};
// The suffix tells apart the two "maximize" rows and the two "close" rows.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.action << (c.maximized_before ? " maximized" : ""); }

class WinAction : public testing::TestWithParam<ActionCase> {};

TEST_P(WinAction, ActsOnTheCallingWindowAndAnswersItsMaximisedState) {
  const auto& c = GetParam();
  Fixture f;
  f.main->maximized = c.maximized_before;
  f.settings->with([&](state::Settings& s) { s.closeToTray = c.close_to_tray; });
  auto reply = f.call("win_action", {{"action", c.action}});
  if (c.answer) {
    ASSERT_TRUE(reply->value) << reply->error.value_or("");
    EXPECT_EQ(*reply->value, json::Json(*c.answer));
  } else {
    EXPECT_EQ(reply->error, "unknown window action");
  }
  // The whole list is compared, so an extra operation fails the row as much as a missing one.
  EXPECT_EQ(f.main->ops, c.ops);
  EXPECT_EQ(f.shell.exit_code.has_value(), c.exits);
  if (c.exits) {
    EXPECT_EQ(*f.shell.exit_code, 0);
  }
}

// "maximize" is a toggle: on a maximised window it runs "unmaximize" and answers false. "close"
// hides the window when closeToTray is set; otherwise it exits with code 0 and leaves the window
// alone. "snap" is accepted here without any operation, whereas "Maximize" and "" are errors,
// because names are matched by case.
INSTANTIATE_TEST_SUITE_P(
    Table, WinAction,
    testing::Values(ActionCase{"minimize", false, true, {"minimize"}, false},
                    ActionCase{"maximize", false, true, {"maximize"}, true},
                    ActionCase{"maximize", true, true, {"unmaximize"}, false},
                    ActionCase{"close", false, true, {"hide"}, false},
                    ActionCase{"close", true, false, {}, true, true},
                    ActionCase{"state", true, true, {}, true},
                    ActionCase{"snap", false, true, {}, false},
                    ActionCase{"Maximize", false, true, {}, std::nullopt},
                    ActionCase{"", false, true, {}, std::nullopt}),
    tvl::test::NameOfCase{});

// A browser window closed from outside counts as the close button of the main window; any other
// window only hides.
TEST(WinAction, AWindowClosedFromOutsideIsTheCloseButton) {
  for (bool to_tray : {true, false}) {
    Fixture f;
    auto overlay = f.shell.add_window("csoverlay", {300, 200});
    f.settings->with([&](state::Settings& s) { s.closeToTray = to_tray; });
    app::window_closed_outside(f.shell, "main", *f.settings);
    EXPECT_EQ(f.main->ops, to_tray ? std::vector<std::string>{"hide"} : std::vector<std::string>{}) << to_tray;
    EXPECT_EQ(f.shell.exit_code, to_tray ? std::nullopt : std::optional<int>(0)) << to_tray;
    // The overlay hides in both rounds, so closeToTray has no say over it.
    app::window_closed_outside(f.shell, "csoverlay", *f.settings);
    EXPECT_EQ(overlay->ops, std::vector<std::string>{"hide"});
  }
}

TEST(WinAction, AFailedOperationAnswersTheShellsText) {
  Fixture f;
  f.main->failing = {"minimize"};
  EXPECT_EQ(f.call("win_action", {{"action", "minimize"}})->error, "window operation failed: minimize");
  // Replaces the list, so "minimize" works again and the error can come only from asking for the
  // state.
  f.main->failing = {"is_maximized"};
  EXPECT_EQ(f.call("win_action", {{"action", "state"}})->error, "window operation failed: is_maximized");
}

}  // namespace
}  // namespace tvl
