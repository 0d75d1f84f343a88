// Report-bound texts: control characters, trimming, the 200-character cut and the masked user.
#include <gtest/gtest.h>

#include "tasks/masking.hpp"
#include "capture/outcome.hpp"
#include "support/case_name.hpp"
#include "support/fake_system.hpp"

namespace tvl::tasks {
namespace {

// Runs fixed texts through the report cleaner and compares the exact result. The table passes the
// profile path and user name in directly; the last test goes through mask_user_text, which takes
// both from a fake system's environment variables.
struct Case {
  std::string name;
  std::string text;
  std::string want;
};
using tvl::test::PrintTo;

class CleanReportText : public testing::TestWithParam<Case> {};

TEST_P(CleanReportText, Cleans) {
  const std::optional<std::string> profile = "C:\\Users\\ana", user = "ana";
  EXPECT_EQ(capture::clean_report_text(GetParam().text, profile, user), GetParam().want);
}

// The C1 literals are split because a hex escape swallows the hex digits after it, here b and c.
// The cut counts characters, not bytes: 199 x plus a two-byte letter is 200 characters in 201
// bytes, so the letter stays whole and yy goes.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanReportText,
    testing::Values(Case{"tab and line break", "\tdisk\nfull\r\n", "disk full"},
                    Case{"C1 control", "a\xC2\x85" "b\x7F" "c", "a b c"},
                    Case{"long text cut", std::string(250, 'x'), std::string(200, 'x')},
                    Case{"two-byte letter at the end kept", std::string(199, 'x') + "\xC3\xA9" + "yy",
                         std::string(199, 'x') + "\xC3\xA9"},
                    Case{"profile with back-slashes", "open C:\\Users\\ana\\game.cfg failed",
                         "open %USERPROFILE%\\game.cfg failed"},
                    Case{"profile with slashes", "C:/Users/ana/x", "%USERPROFILE%/x"},
                    Case{"user name elsewhere", "signed in as ana", "signed in as <user>"},
                    Case{"invalid UTF-8 replaced", "a\xFF", "a\xEF\xBF\xBD"}),
    tvl::test::NameOfCase{});

TEST(MaskUserText, ReadsTheEnvironment) {
  test::FakeSystem system;
  EXPECT_EQ(mask_user_text(system, " ana at C:\\Users\\ana "), "ana at C:\\Users\\ana") << "nothing to mask";
  system.environment["USERPROFILE"] = "C:\\Users\\ana";
  system.environment["USERNAME"] = "ana";
  // The path contains the user name too, so the profile has to win there; masking ana first would
  // leave a path that no longer matches the profile.
  EXPECT_EQ(mask_user_text(system, " ana at C:\\Users\\ana "), "<user> at %USERPROFILE%");
  system.environment["USERNAME"] = "a";
  EXPECT_EQ(mask_user_text(system, "a b"), "a b") << "a one-character name is left alone";
  system.environment["USERNAME"] = "\xFF\xFE";
  EXPECT_FALSE(user_names(system).user) << "not valid text";
}

}  // namespace
}  // namespace tvl::tasks
