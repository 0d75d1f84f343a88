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
  std::optional<std::string> file;  // "<ca>" writes the test root there; "<missing>" names no file
  Trust::Mode mode;
  std::string logged;  // the message logged, or empty
};
using tvl::test::PrintTo;

class SiteTrust : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteTrust, ExtraRootsFromTheEnvironment) {
  const auto& c = GetParam();
  test::TempDir dir;
  auto ca = test::TestCa::make();
  test::FakeSystem system;
  std::string path;
  if (c.file == "<ca>") path = dir.write("roots.pem", ca.root_pem).string();
  if (c.file == "<garbage>") path = dir.write("roots.pem", "not a certificate").string();
  if (c.file == "<missing>") path = (dir / "none.pem").string();
  if (c.file) system.environment["TVL_SITE_CA_FILE"] = path;
  log::Capture capture;

  auto trust = site_trust(system.env("TVL_SITE_CA_FILE"));
  EXPECT_EQ(trust.mode, c.mode);
  EXPECT_EQ(trust.roots_pem, c.mode == Trust::Mode::SystemPlus ? ca.root_pem : "");
  auto events = capture.events();
  if (c.logged.empty()) {
    EXPECT_TRUE(events.empty());
  } else {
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

}  // namespace
}  // namespace tvl::net
