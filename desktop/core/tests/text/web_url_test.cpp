/*
 * Checks that hosts and addresses are read the way browsers read them, so that an unusual spelling
 * gives the same result here as there. One table covers numeric IPv4 hosts and the other covers
 * parsing a whole URL and writing it out again.
 */
#include "text/web_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.hpp"

namespace tvl::text {
namespace {

struct Ipv4Case {
  std::string name;
  std::string host;
  std::optional<std::string> address;  // none: not an IPv4 host
};

class BrowserIpv4 : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(BrowserIpv4, ReadsTheFormsBrowsersAccept) { EXPECT_EQ(browser_ipv4(GetParam().host), GetParam().address); }

// 0x7f and 0177 are both 127, in hex and octal. The last part fills the bytes that remain: in
// 1.65536 it covers three, and 65536 is 1.0.0, which gives 1.1.0.0. 4294967296 is 2^32, one too
// many, and 09 starts as octal but 9 is no octal digit.
INSTANTIATE_TEST_SUITE_P(Table, BrowserIpv4,
                         ::testing::Values(Ipv4Case{"hex part", "0x7f.0.0.1", "127.0.0.1"},
                                           Ipv4Case{"short with dot", "127.1.", "127.0.0.1"},
                                           Ipv4Case{"octal parts", "0177.0.0.01", "127.0.0.1"},
                                           Ipv4Case{"last part spans bytes", "1.65536", "1.1.0.0"},
                                           Ipv4Case{"past 32 bits", "4294967296", std::nullopt},
                                           Ipv4Case{"five parts", "1.2.3.4.5", std::nullopt},
                                           Ipv4Case{"bad octal", "09.1.1.1", std::nullopt}),
                         test::NameOfCase{});

struct ParseCase {
  std::string name;
  std::string input;
  std::optional<std::string> href;  // none: not parsed
};

class ParseWebUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseWebUrl, SerialisesAsBrowsersDo) {
  const auto& c = GetParam();
  auto u = parse_web_url(c.input);
  // Stops the test on a mismatch, so c.href holds a value wherever it is read below.
  ASSERT_EQ(u.has_value(), c.href.has_value());
  if (u) {
    EXPECT_EQ(u->href(), *c.href);
  }
}

// In the first row the single dot disappears and the double dot removes y, while the malformed %zz
// in the query is kept as written. Port 99999 is over 65535.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseWebUrl,
    ::testing::Values(ParseCase{"port and dot segments", "https://a.example.com:8443/x/./y/../z?%zz",
                                "https://a.example.com:8443/x/z?%zz"},
                      ParseCase{"port past 16 bits", "https://example.com:99999/", std::nullopt},
                      ParseCase{"empty host after user", "https://@/", std::nullopt}),
    test::NameOfCase{});

}  // namespace
}  // namespace tvl::text
