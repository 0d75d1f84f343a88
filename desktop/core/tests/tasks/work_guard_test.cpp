#include "tasks/work_guard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "state/app.hpp"

namespace tvl::tasks {
namespace {

using state::Status;

std::uint64_t work_count(App& app) {
  return app.status.with([](const Status& s) { return s.work_count; });
}

TEST(WorkGuard, CountsLiveGuardsAndNeverGoesBelowZero) {
  auto app = std::make_shared<App>();
  {
    WorkGuard a = hold_busy(app);
    WorkGuard b = hold_busy(app);
    EXPECT_EQ(work_count(*app), 2u);
    EXPECT_TRUE(work_running(app->status));
    WorkGuard moved = std::move(a);  // a moved guard still counts once
    EXPECT_EQ(work_count(*app), 2u);
  }
  EXPECT_EQ(work_count(*app), 0u);
  EXPECT_FALSE(work_running(app->status));

  WorkGuard c = hold_busy(app);
  app->status.with([](Status& s) { s.work_count = 0; });
  c = WorkGuard();  // a release at 0 leaves 0
  EXPECT_EQ(work_count(*app), 0u);
}

TEST(WorkGuard, AJobThatFailsStillLowersTheCount) {
  auto app = std::make_shared<App>();
  auto job = [](WorkGuard guard) {
    (void)guard;
    throw std::runtime_error("cut failed");
  };
  EXPECT_THROW(job(hold_busy(app)), std::runtime_error);
  EXPECT_EQ(work_count(*app), 0u);
}

}  // namespace
}  // namespace tvl::tasks
