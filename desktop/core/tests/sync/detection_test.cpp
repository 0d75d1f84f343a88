/*
 * Checks how a user's profile path and name are masked in text, and that the client detection
 * report applies this to its list of attempts while its other fields go out as given.
 */
#include "sync/detection.hpp"

#include <gtest/gtest.h>

#include "text/redact.hpp"

namespace tvl::sync {
namespace {

TEST(Detection, RedactUser) {
  const std::optional<std::string> profile = "C:\\Users\\ana", user = "ana";
  struct Case {
    const char* in;
    std::optional<std::string> profile, user;
    const char* out;
  };
  // The path wins over the name: C:\Users\ana\Riot becomes %USERPROFILE%\Riot, not
  // C:\Users\<user>\Riot. Either slash matches, but letter case must agree, and a bare drive root
  // or a one-letter name masks nothing.
  for (const auto& c : std::vector<Case>{
           {"C:\\Users\\ana\\Riot\\lockfile", profile, user, "%USERPROFILE%\\Riot\\lockfile"},
           {"C:/Users/ana/x", profile, user, "%USERPROFILE%/x"},
           {"ana's PC", profile, user, "<user>'s PC"},
           {"C:\\USERS\\ANA", profile, user, "C:\\USERS\\ANA"},
           {"C:\\x a", std::string("C:\\"), std::string("a"), "C:\\x a"},
           {"anaana", std::nullopt, user, "<user><user>"},
           {"nothing", std::nullopt, std::nullopt, "nothing"},
       })
    EXPECT_EQ(text::redact_user(c.in, c.profile, c.user), c.out) << c.in;
  EXPECT_EQ(indent_lines({"a", "b"}), (std::vector<std::string>{"  a", "  b"}));
}

TEST(Detection, BodyMasksOnlyTheAttempts) {
  DetectionFacts f{true, "0.1.45", {"lockfile C:\\Users\\ana\\x"}, "fechado ana", "Windows 10 ana", "C:\\Users\\ana",
                   "ana"};
  // The client and os texts also contain "ana" and keep it.
  EXPECT_EQ(json::write_compact(detection_report_body(f)),
            R"({"appElevated":true,"appVersion":"0.1.45","attempts":["lockfile %USERPROFILE%\\x"],)"
            R"("client":"fechado ana","kind":"client-detection","os":"Windows 10 ana"})");
}

}  // namespace
}  // namespace tvl::sync
