#include <gtest/gtest.h>

#include "log/log.hpp"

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
