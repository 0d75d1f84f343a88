// The log's minute timer on the virtual clock: what a kind held back is written when its minute
// ends, with no later line to carry it. (The log's sink is process-wide, so a child writes.)
#include <gtest/gtest.h>

#include <string>

#include "app/log_minutes.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::app {
namespace {

using namespace std::chrono_literals;

test::Loop* repeat_loop = nullptr;
std::chrono::steady_clock::time_point loop_now() { return repeat_loop->clock.steady(); }

TEST(LogMinutes, AMinuteThatHeldLinesBackWritesItsCountWhenItEnds) {
  test::TempDir dir;
  const auto file = dir / "tovrel-app.log";
  test::Child writer([&] {
    test::Loop loop;
    repeat_loop = &loop;
    log::set_repeat_clock(&loop_now);
    if (!log::install_file_sink(file)) return 1;
    loop.spawn(log_minutes(loop.clock));
    loop.settle();
    for (int i = 1; i <= log::kRepeatsPerMinute + 5; ++i)
      log::warn("tvl_desktop::shell", "bridge connection refused", {{"origin", "http://o" + std::to_string(i)}});
    loop.advance(59s);
    log::info("tvl_desktop::app", "a second before the minute ends");
    loop.advance(2s);  // and no line after it
    return 0;
  });
  ASSERT_EQ(writer.wait(20s), 0) << writer.output();
  auto text = files::read(file);
  ASSERT_TRUE(text) << text.error();
  const auto count = text->find(
      " WARN tvl_desktop::shell: repeated lines not written line=\"bridge connection refused\" count=5 first=\"");
  ASSERT_NE(count, std::string::npos) << *text;
  const auto line = text->substr(count, text->find('\n', count) - count);
  EXPECT_NE(line.find("Z origin=http://o21\" last=\""), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("Z origin=http://o25\"")) << line;
  EXPECT_LT(text->find("a second before the minute ends"), count) << *text;
}

}  // namespace
}  // namespace tvl::app
