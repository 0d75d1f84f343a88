/*
 * Checks that each live WorkGuard adds one to work_count in the shared status and takes it away
 * when it is released, whether by scope end, assignment or an exception.
 */
#include "tasks/work_guard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tvl::tasks {
namespace {

using state::Status;
using StatusCell = runtime::Locked<Status>;

std::uint64_t work_count(const StatusCell& status) {
  return status.with([](const Status& s) { return s.work_count; });
}

TEST(WorkGuard, CountsLiveGuardsAndNeverGoesBelowZero) {
  auto status = std::make_shared<StatusCell>();
  {
    WorkGuard a = hold_busy(status);
    WorkGuard b = hold_busy(status);
    EXPECT_EQ(work_count(*status), 2u);
    EXPECT_TRUE(state::work_running(*status));
    WorkGuard moved = std::move(a);  // a moved guard still counts once
    EXPECT_EQ(work_count(*status), 2u);
  }
  EXPECT_EQ(work_count(*status), 0u);
  EXPECT_FALSE(state::work_running(*status));

  WorkGuard c = hold_busy(status);
  // The count is zeroed behind the live guard c, so its release finds 0. A plain unsigned
  // decrement would wrap to a huge number there.
  status->with([](Status& s) { s.work_count = 0; });
  c = WorkGuard();  // a release at 0 leaves 0
  EXPECT_EQ(work_count(*status), 0u);
}

TEST(WorkGuard, AJobThatFailsStillLowersTheCount) {
  auto status = std::make_shared<StatusCell>();
  // The job owns the guard by value, so unwinding from the throw destroys it.
  auto job = [](WorkGuard guard) {
    (void)guard;
    throw std::runtime_error("cut failed");
  };
  EXPECT_THROW(job(hold_busy(status)), std::runtime_error);
  EXPECT_EQ(work_count(*status), 0u);
}

}  // namespace
}  // namespace tvl::tasks
