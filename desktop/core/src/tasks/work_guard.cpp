/*
 * Counts live guards in the shared status: `hold_busy` adds one, and `release` takes one away for
 * the guard that still holds the pointer. A move empties its source, so handing a guard on leaves
 * the count unchanged.
 */
#include "tasks/work_guard.hpp"

#include <utility>

namespace tvl::tasks {

using state::Status;

WorkGuard hold_busy(std::shared_ptr<runtime::Locked<Status>> status) {
  status->with([](Status& s) { ++s.work_count; });
  return WorkGuard(std::move(status));
}

WorkGuard::WorkGuard(WorkGuard&& other) noexcept : status_(std::exchange(other.status_, nullptr)) {}

WorkGuard& WorkGuard::operator=(WorkGuard&& other) noexcept {
  if (this != &other) {
    // Gives back this guard's own count first; overwriting the pointer alone would leave it
    // raised.
    release();
    status_ = std::exchange(other.status_, nullptr);
  }
  return *this;
}

WorkGuard::~WorkGuard() { release(); }

void WorkGuard::release() noexcept {
  if (!status_) return;
  status_->with([](Status& s) {
    if (s.work_count > 0) --s.work_count;
  });
  status_.reset();
}

}  // namespace tvl::tasks
