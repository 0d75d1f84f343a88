#include "tasks/work_guard.hpp"

#include <utility>

#include "state/app.hpp"

namespace tvl::tasks {

using state::Status;

WorkGuard hold_busy(std::shared_ptr<App> app) {
  app->status.with([](Status& s) { ++s.work_count; });
  return WorkGuard(std::move(app));
}

WorkGuard::WorkGuard(WorkGuard&& other) noexcept : app_(std::exchange(other.app_, nullptr)) {}

WorkGuard& WorkGuard::operator=(WorkGuard&& other) noexcept {
  if (this != &other) {
    release();
    app_ = std::exchange(other.app_, nullptr);
  }
  return *this;
}

WorkGuard::~WorkGuard() { release(); }

void WorkGuard::release() noexcept {
  if (!app_) return;
  app_->status.with([](Status& s) {
    if (s.work_count > 0) --s.work_count;
  });
  app_.reset();
}

bool cut_stop_check(App& app) { return in_game(app); }

}  // namespace tvl::tasks
