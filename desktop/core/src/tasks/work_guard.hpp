#pragma once
// Marks the program's own heavy blocking work (cutting clips, finishing a recording) while it runs
// beside a possible game: the live guards are counted in the status's `work_count`, and the
// recorder's strain check, the post-game task, the clip upload round and the updater keep out of
// its way while any is alive.
#include <memory>

#include "runtime/locked.hpp"
#include "state/status.hpp"

namespace tvl::tasks {

class WorkGuard {
 public:
  WorkGuard() = default;  // holds nothing
  WorkGuard(WorkGuard&& other) noexcept;
  WorkGuard& operator=(WorkGuard&& other) noexcept;
  WorkGuard(const WorkGuard&) = delete;
  WorkGuard& operator=(const WorkGuard&) = delete;
  ~WorkGuard();

  bool held() const { return status_ != nullptr; }

 private:
  friend WorkGuard hold_busy(std::shared_ptr<runtime::Locked<state::Status>> status);
  explicit WorkGuard(std::shared_ptr<runtime::Locked<state::Status>> status) : status_(std::move(status)) {}
  void release() noexcept;

  std::shared_ptr<runtime::Locked<state::Status>> status_;
};

// Counts one more guard; the starter calls it right before it hands the job to the blocking pool
// and moves the guard into the job, which lowers the count again on every way out.
WorkGuard hold_busy(std::shared_ptr<runtime::Locked<state::Status>> status);

}  // namespace tvl::tasks
