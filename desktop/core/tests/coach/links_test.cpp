// Source links: only a secure web address of a public host name opens, and what opens is the
// parsed address as written by the parser, in one argument.
#include <gtest/gtest.h>

#include "coach/links.hpp"
#include "support/case_name.hpp"
#include "support/fake_shell.hpp"
#include "support/loop.hpp"

namespace tvl::coach {
namespace {

// Each case runs one link through `coach_open_source` with a fake shell that records what it is
// asked to open. A filled `opened` is the exact text the shell must receive, which can differ from
// the link given. An empty one means that the call must fail and the shell must not be asked at
// all.
struct LinkCase {
  std::string name;
  std::string link;
  std::string opened;  // empty: refused
};
using tvl::test::PrintTo;
class OpenSourceTest : public testing::TestWithParam<LinkCase> {};

TEST_P(OpenSourceTest, OpensOnlyTheSerialisedHttpsAddress) {
  const auto& c = GetParam();
  test::Loop loop;
  test::FakeShell shell(loop.executor());
  auto r = coach_open_source(shell, c.link);
  if (c.opened.empty()) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "link not allowed");
    // The error alone is not enough: a link could be opened and then reported as refused, so the
    // shell's list is checked as well.
    EXPECT_TRUE(shell.links.empty());
  } else {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    // Comparing the whole list also catches a link that is opened twice or split into several
    // arguments.
    EXPECT_EQ(shell.links, std::vector<std::string>{c.opened});
  }
}

// The address before the filler is 25 bytes long, so the whole link has exactly 2048 bytes, the
// longest that passes. One more letter makes the refused case of 2049.
const std::string kLong = "https://guia.example.com/" + std::string(2048 - 25, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, OpenSourceTest,
    testing::Values(
        LinkCase{"path and query", "https://www.example.com/guia/lane?x=1&y=2#t", "https://www.example.com/guia/lane?x=1&y=2#t"},
        LinkCase{"capitals", "HTTPS://WWW.Example.COM/Guia", "https://www.example.com/Guia"},
        LinkCase{"normalised", "https:\\\\example.com\\a\\..\\b c?q=\"x\"", "https://example.com/b%20c?q=%22x%22"},
        LinkCase{"default port dropped", "https://example.com:443/", "https://example.com/"},
        LinkCase{"international host", "https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
        LinkCase{"2048 bytes", kLong, kLong},
        LinkCase{"2049 bytes", kLong + "a", ""},
        LinkCase{"plain http", "http://www.example.com/", ""},
        LinkCase{"ftp", "ftp://files.example.com/a", ""},
        LinkCase{"mailto", "mailto:coach@example.com", ""},
        LinkCase{"javascript", "javascript:alert(1)", ""},
        LinkCase{"user", "https://ana@example.com/", ""},
        LinkCase{"user and password", "https://ana:pw@example.com/", ""},
        LinkCase{"loopback", "https://127.0.0.1/", ""},
        LinkCase{"hex ipv4", "https://0x7f.0.0.1/", ""},
        LinkCase{"short ipv4 with dot", "https://127.1./", ""},
        LinkCase{"integer ipv4", "https://2130706433/", ""},
        LinkCase{"ipv6", "https://[::1]/", ""},
        LinkCase{"localhost", "https://localhost/", ""},
        LinkCase{"localhost dot", "https://localhost./", ""},
        LinkCase{"sub localhost", "https://a.localhost/", ""},
        LinkCase{"dotless host", "https://intranet/", ""},
        LinkCase{"invalid ipv4", "https://1.2.3.999/", ""},
        LinkCase{"space in host", "https://ex ample.com/", ""},
        LinkCase{"a sentence", "veja o guia da lane", ""},
        LinkCase{"empty", "", ""}),
    test::NameOfCase{});

}  // namespace
}  // namespace tvl::coach
