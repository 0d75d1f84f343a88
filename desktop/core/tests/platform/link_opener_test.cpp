#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/factories.hpp"
#include "platform/link_opener.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::platform {
namespace {

// A stand-in `xdg-open` first on PATH writes the arguments it got, one per line, to the file
// answered.
std::filesystem::path stand_in_xdg_open(const test::TempDir& dir) {
  auto out = dir / "args";
  auto script = dir.write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.string() + "'; done\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("PATH", dir.path().c_str(), 1);
  return out;
}

TEST(LinkOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  auto out = stand_in_xdg_open(dir);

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
  auto out = stand_in_xdg_open(dir);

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
// the limit, an open when it ends well or is still busy with the browser after the limit.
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
                        Case{"exec /bin/sleep 3", milliseconds(200), std::nullopt}}) {
    test::TempDir dir;
    auto script = dir.write("xdg-open", std::string("#!/bin/sh\n") + c.body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", dir.path().c_str(), 1);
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
