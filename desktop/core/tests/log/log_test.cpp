#include <gtest/gtest.h>
#include <sys/stat.h>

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
