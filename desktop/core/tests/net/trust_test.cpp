/*
 * Checks how a file named by an environment variable changes which TLS roots are trusted. Each
 * case writes its file into a temporary folder, puts the path into a fake environment and passes
 * the looked-up value to the function under test, with a log capture already in place. Extra site
 * roots add to the system's, while a local peer root replaces the built-in one. In both, a file
 * that is missing or holds no certificate falls back to the default and is logged.
 */
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "net/trust.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/case_name.hpp"

namespace tvl::net {
namespace {

struct SiteCase {
  std::string name;
  std::optional<std::string> file;  // see `case_file`
  Trust::Mode mode;
  std::string logged;  // the message logged, or empty
};
using tvl::test::PrintTo;

// The file a case names, written: "<ca>" holds the test root, "<garbage>" no certificate, and
// "<missing>" is no file at all.
std::string case_file(const std::optional<std::string>& file, const test::TempDir& dir, const test::TestCa& ca) {
  if (file == "<ca>") return dir.write("roots.pem", ca.root_pem).string();
  if (file == "<garbage>") return dir.write("roots.pem", "not a certificate").string();
  if (file == "<missing>") return (dir / "none.pem").string();
  // An unset file and an empty name both come out as "". The callers tell them apart by setting
  // the variable only when the case has a file.
  return file.value_or("");
}

class SiteTrust : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteTrust, ExtraRootsFromTheEnvironment) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto ca = test::TestCa::make();
  test::FakeSystem system;
  const auto path = case_file(c.file, dir, ca);
  if (c.file) system.environment["TVL_SITE_CA_FILE"] = path;
  log::Capture capture;

  auto trust = site_trust(system.env("TVL_SITE_CA_FILE"));
  EXPECT_EQ(trust.mode, c.mode);
  // The PEM text must come through unchanged when the roots are added, and stay empty in the other
  // cases so that no half-read file is carried along.
  EXPECT_EQ(trust.roots_pem, c.mode == Trust::Mode::SystemPlus ? ca.root_pem : "");
  auto events = capture.events();
  if (c.logged.empty()) {
    EXPECT_TRUE(events.empty());
  } else {
    // Exactly one event is expected, so events[0] below exists and the fallback is not reported
    // twice.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.logged);
    EXPECT_EQ(events[0].target, "tvl_desktop::api");
    EXPECT_EQ(events[0].field("file"), path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Net, SiteTrust,
    testing::Values(SiteCase{"unset", std::nullopt, Trust::Mode::System, ""},
                    SiteCase{"readable", "<ca>", Trust::Mode::SystemPlus, "extra site roots in use"},
                    SiteCase{"missing", "<missing>", Trust::Mode::System,
                             "extra site roots unreadable, using the system roots"},
                    SiteCase{"no_certificate", "<garbage>", Trust::Mode::System,
                             "extra site roots unreadable, using the system roots"}),
    tvl::test::NameOfCase{});

struct LocalCase {
  std::string name;
  std::optional<std::string> file;  // see `case_file`
  bool test_root;                   // the file's root, else the built-in one
  bool warned;
};

class LocalPeerRoot : public testing::TestWithParam<LocalCase> {};

// One root for every loopback peer: the file TVL_LOCAL_CA_FILE names, else the built-in one.
TEST_P(LocalPeerRoot, FromTheEnvironmentElseBuiltIn) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto ca = test::TestCa::make();
  test::FakeSystem system;
  // The "empty" case sets the variable to "", which must act like an unset one: built-in root, no
  // warning.
  if (c.file) system.environment["TVL_LOCAL_CA_FILE"] = case_file(c.file, dir, ca);
  log::Capture capture;
  EXPECT_EQ(local_peer_root(system.env("TVL_LOCAL_CA_FILE")), c.test_root ? ca.root_pem : std::string(game_publisher_root_pem()));
  // Only this message is counted, so other log events do not affect the result.
  EXPECT_EQ(capture.named("local peer root unreadable, using the built-in root").size(), c.warned ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Net, LocalPeerRoot,
                         testing::Values(LocalCase{"unset", std::nullopt, false, false},
                                         LocalCase{"empty", "", false, false},
                                         LocalCase{"readable", "<ca>", true, false},
                                         LocalCase{"missing", "<missing>", false, true},
                                         LocalCase{"no_certificate", "<garbage>", false, true}),
                         tvl::test::NameOfCase{});

}  // namespace
}  // namespace tvl::net
