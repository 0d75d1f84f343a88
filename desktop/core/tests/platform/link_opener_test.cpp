#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/factories.hpp"
#include "platform/link_opener.hpp"
#include "support/env_set.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::platform {
namespace {

// A stand-in `xdg-open` in `dir`, written from `body`.
void write_xdg_open(const test::TempDir& dir, const std::string& body) {
  auto script = dir.write("xdg-open", "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// A stand-in `xdg-open`, the only one on PATH while this lives, that writes the arguments it got,
// one per line, to `out`.
struct StandInXdgOpen {
  explicit StandInXdgOpen(const test::TempDir& dir) : out(dir / "args"), path("PATH", dir.path().c_str()) {
    write_xdg_open(dir, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.string() + "'; done");
  }
  std::filesystem::path out;
  test::EnvSet path;
};

TEST(LinkOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  StandInXdgOpen stand_in(dir);
  const auto& out = stand_in.out;

  std::string address = "https://site.example/a b?x=1&y=$(touch pwned);z";
  ASSERT_TRUE(make_link_opener()->open(address));
  // The stand-in makes the file before it writes the line: wait for the whole line.
  ASSERT_TRUE(test::eventually([&] {
    auto got = test::TempDir::read(out);
    return !got.empty() && got.back() == '\n';
  }));
  EXPECT_EQ(test::TempDir::read(out), address + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(LinkOpener, AFileGoesAsOneAbsolutePathAndShowingItOpensItsFolder) {
  test::TempDir dir;
  StandInXdgOpen stand_in(dir);
  const auto& out = stand_in.out;

  auto file = dir / "a clip $(touch pwned).mp4";
  auto opener = make_link_opener();
  ASSERT_TRUE(opener->open_file(file));
  ASSERT_TRUE(test::eventually([&] { return test::TempDir::read(out) == file.string() + "\n"; }));
  ASSERT_TRUE(opener->reveal(file));
  ASSERT_TRUE(test::eventually([&] { return test::TempDir::read(out) == file.string() + "\n" + dir.path().string() + "\n"; }));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(opener->open_file("clips/a.mp4"));
  EXPECT_FALSE(opener->reveal("-a.mp4"));
}

// What a checked open answers for each way xdg-open can go: its failure when it gives up within
// the limit, an open when it ends well or is still busy with the browser after the limit (a
// stand-in that stays until the test's folder goes, so it never holds the test's output open).
TEST(LinkOpener, ACheckedOpenAnswersXdgOpensFailureWithinTheLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* body;
    milliseconds limit;  // generous where the stand-in ends by itself
    std::optional<std::string> failure;
  };
  for (const Case& c : {Case{"exit 3", milliseconds(20'000), "xdg-open: no browser found"},
                        Case{"exit 4", milliseconds(20'000), "xdg-open: the browser did not start"},
                        Case{"exit 0", milliseconds(20'000), std::nullopt},
                        Case{"while [ -e \"$0\" ]; do sleep 0.05; done", milliseconds(200), std::nullopt}}) {
    test::TempDir dir;
    write_xdg_open(dir, c.body);
    test::EnvSet path("PATH", dir.path().c_str());
    test::Loop loop;
    auto r = loop.run(make_link_opener()->open_and_check("https://site.example/a", c.limit));
    EXPECT_EQ(r ? std::string("opened") : r.error(), c.failure.value_or("opened")) << c.body;
  }
}

TEST(LinkOpener, RefusesWhatXdgOpenWouldReadAsAnOption) {
  auto opener = make_link_opener();
  EXPECT_FALSE(opener->open("--help"));
  EXPECT_FALSE(opener->open(""));
}

}  // namespace
}  // namespace tvl::platform
