#pragma once
// Marks the program's own heavy blocking work (cutting clips, finishing a recording) while it runs
// beside a possible game: the live guards are counted in the status's `work_count`, and the
// recorder's strain check, the post-game task, the clip upload round and the updater keep out of
// its way while any is alive.
#include <memory>

namespace tvl::state {
struct App;
}  // namespace tvl::state

namespace tvl::tasks {

using state::App;

class WorkGuard {
 public:
  WorkGuard() = default;  // holds nothing
  WorkGuard(WorkGuard&& other) noexcept;
  WorkGuard& operator=(WorkGuard&& other) noexcept;
  WorkGuard(const WorkGuard&) = delete;
  WorkGuard& operator=(const WorkGuard&) = delete;
  ~WorkGuard();

  App& app() const { return *app_; }
  bool held() const { return app_ != nullptr; }

 private:
  friend WorkGuard hold_busy(std::shared_ptr<App> app);
  explicit WorkGuard(std::shared_ptr<App> app) : app_(std::move(app)) {}
  void release() noexcept;

  std::shared_ptr<App> app_;
};

// Counts one more guard; the starter calls it right before it hands the job to the blocking pool
// and moves the guard into the job, which lowers the count again on every way out.
WorkGuard hold_busy(std::shared_ptr<App> app);

// The stop check the clip-cutting jobs hand the cutter: true while a game is in progress, so cutting
// stops before its next clip.
bool cut_stop_check(App& app);

}  // namespace tvl::tasks
