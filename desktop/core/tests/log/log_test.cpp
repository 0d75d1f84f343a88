#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "files/atomic.hpp"
#include "log/log.hpp"
#include "net/trust.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

TEST(LogLine, HasTimeLevelTargetMessageAndFields) {
  log::Event e{std::chrono::system_clock::time_point{} + std::chrono::seconds(1'765'000'000) +
                   std::chrono::microseconds(42),
               log::Level::Info,
               "tvl_desktop::app",
               "started",
               {{"version", "0.1.45"}, {"bytes", 12}, {"ok", true}, {"reason", "two words"}, {"path", "a\nb"}}};
  EXPECT_EQ(log::format_line(e),
            "2025-12-06T05:46:40.000042Z  INFO tvl_desktop::app: started version=0.1.45 bytes=12 ok=true "
            "reason=\"two words\" path=\"a\\nb\"");
}

// The log file is the member's alone, whatever the umask. (The sink is process-wide, so a child
// installs it.)
TEST(LogFile, IsMadeForTheMemberAlone) {
  test::TempDir dir;
  const auto file = dir / "tovrel.log";
  test::Child writer([&] {
    ::umask(022);
    return log::install_file_sink(file) ? 0 : 1;
  });
  ASSERT_EQ(writer.wait(std::chrono::seconds(20)), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A warning of the start, before the log file opens (an unreadable TVL_LOCAL_CA_FILE), is in the
// file once it opens, ahead of the later lines. (The sink is process-wide, so a child installs it.)
TEST(LogFile, AWarningBeforeTheFileOpensIsWrittenToIt) {
  test::TempDir dir;
  const auto file = dir / "tovrel.log";
  test::Child writer([&] {
    log::hold_early_events();
    net::local_peer_root((dir / "missing.pem").string());
    log::debug("tvl_desktop::app", "too detailed for the file");
    if (!log::install_file_sink(file)) return 1;
    log::info("tvl_desktop::app", "log open");
    return 0;
  });
  ASSERT_EQ(writer.wait(std::chrono::seconds(20)), 0);
  auto text = files::read(file);
  ASSERT_TRUE(text) << text.error();
  auto warned = text->find("local peer root unreadable");
  ASSERT_NE(warned, std::string::npos) << *text;
  EXPECT_NE(text->find("missing.pem", warned), std::string::npos) << *text;
  EXPECT_LT(warned, text->find("log open")) << *text;
  EXPECT_EQ(text->find("too detailed"), std::string::npos) << *text;
}

// Past its cap the file becomes the one older file and a new one starts: two files at most, each
// within the cap (and a line), every line whole and the newest lines in the new file.
TEST(LogFile, IsCappedWithOneOlderFileKept) {
  test::TempDir dir;
  const auto file = dir / "tovrel-app.log";
  constexpr std::uint64_t kCap = 4096;
  test::Child writer([&] {
    // A file from an earlier run: a long line of one letter.
    if (!files::save(file, [] { return std::string(3000, 'x').append(1, '\n'); })) return 1;
    if (!log::install_file_sink(file, kCap)) return 1;
    for (int i = 0; i < 300; ++i) log::info("tvl_desktop::app", fmt::format("line {}", i));
    return 0;
  });
  ASSERT_EQ(writer.wait(std::chrono::seconds(20)), 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tovrel-app.log", "tovrel-app.log.1"}));
  auto current = files::read(file);
  auto older = files::read(dir / "tovrel-app.log.1");
  ASSERT_TRUE(current && older);
  EXPECT_LE(current->size(), kCap + 100);
  EXPECT_LE(older->size(), kCap + 100);
  EXPECT_TRUE(current->ends_with("line 299\n")) << *current;
  // The older file ends where the new one begins.
  const auto last_older = older->rfind("line ");
  const auto first_current = current->find("line ");
  ASSERT_NE(last_older, std::string::npos);
  ASSERT_NE(first_current, std::string::npos);
  EXPECT_EQ(std::stoi(older->substr(last_older + 5)) + 1, std::stoi(current->substr(first_current + 5)));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

std::atomic<std::int64_t> repeat_clock_s{0};
std::chrono::steady_clock::time_point repeat_clock() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(repeat_clock_s.load()));
}

// A line of one kind written again and again (a client refused 2,000 times a second) is written
// its share of the minute, then counted; the count comes once the minute is over, and a line of
// another kind is written meanwhile.
TEST(LogFile, RepeatedLinesOfOneKindAreCountedNotWrittenEachTime) {
  test::TempDir dir;
  const auto file = dir / "tovrel-app.log";
  test::Child writer([&] {
    log::set_repeat_clock(&repeat_clock);
    repeat_clock_s = 1000;
    if (!log::install_file_sink(file)) return 1;
    for (int i = 0; i < 2000; ++i) {
      log::warn("tvl_desktop::shell", "handshake refused", {{"peer", i}});
      if (i == 1500) log::info("tvl_desktop::app", "another kind");
    }
    repeat_clock_s += 61;
    log::info("tvl_desktop::app", "a minute later");
    log::warn("tvl_desktop::shell", "handshake refused", {{"peer", "again"}});
    return 0;
  });
  ASSERT_EQ(writer.wait(std::chrono::seconds(20)), 0);
  auto text = files::read(file);
  ASSERT_TRUE(text) << text.error();
  std::size_t refused = 0;
  for (auto at = text->find("handshake refused peer="); at != std::string::npos;
       at = text->find("handshake refused peer=", at + 1))
    ++refused;
  EXPECT_EQ(refused, static_cast<std::size_t>(log::kRepeatsPerMinute) + 1) << *text;
  const auto other = text->find("another kind");
  const auto count = text->find("WARN tvl_desktop::shell: repeated lines not written line=\"handshake refused\" count=1980 ");
  const auto later = text->find("a minute later");
  const auto again = text->find("peer=again");
  ASSERT_NE(count, std::string::npos) << *text;
  // With the first and the last of the lines it held back, their times and fields.
  const auto line = text->substr(count, text->find('\n', count) - count);
  EXPECT_NE(line.find(" first=\"20"), std::string::npos) << line;
  EXPECT_NE(line.find("Z peer=20\" last=\"20"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("Z peer=1999\"")) << line;
  EXPECT_LT(other, count);
  EXPECT_LT(count, later);
  EXPECT_LT(later, again);
  EXPECT_NE(again, std::string::npos);
}

TEST(LogCapture, RecordsEveryLevelWhileItLives) {
  {
    log::Capture capture;
    log::debug("tvl_desktop::api", "origin chosen", {{"origin", "https://a"}});
    log::warn("tvl_desktop::app", "settings not saved", {{"error", "disk full"}});
    auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[1].field("error"), "disk full");
    EXPECT_FALSE(events[1].field("nothing"));
  }
  log::info("tvl_desktop::app", "after");  // no capture left: nothing to record, nothing breaks
}

}  // namespace
}  // namespace tvl
