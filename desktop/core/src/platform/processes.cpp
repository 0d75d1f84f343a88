/*
 * Puts a time-limited cache in front of another process source and picks process ids by name from
 * a snapshot. The wrapper caches only snapshots; inspect and elevated go straight to the inner
 * source. The mutex guards the kept snapshot and its time together, and callers receive shared
 * ownership, so replacing it leaves earlier holders unaffected.
 */
#include <algorithm>
#include <mutex>

#include "platform/processes.hpp"
#include "text/ascii.hpp"

namespace tvl::platform {

namespace {

class SharedSnapshots final : public Processes {
 public:
  SharedSnapshots(std::unique_ptr<Processes> inner, std::chrono::milliseconds max_age)
      : inner_(std::move(inner)), max_age_(max_age) {}

  ProcessSnapshot snapshot() const override {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (last_ && now - taken_at_ < max_age_) return last_;
    }
    // Taken outside the lock: two callers at once may both scan, neither waits on the other.
    auto fresh = inner_->snapshot();
    std::lock_guard lock(mutex_);
    // A failed scan is returned as null to this caller but not kept, so the next call without a
    // fresh snapshot scans again.
    if (fresh) {
      last_ = fresh;
      // The age counts from before the scan: with a limit of 500 ms and an 80 ms scan, about 420
      // ms of reuse remain.
      taken_at_ = now;
    }
    return fresh;
  }
  std::expected<ProcessInfo, InspectFailure> inspect(std::uint32_t pid) const override { return inner_->inspect(pid); }
  bool elevated() const override { return inner_->elevated(); }

 private:
  std::unique_ptr<Processes> inner_;
  std::chrono::milliseconds max_age_;
  mutable std::mutex mutex_;
  mutable ProcessSnapshot last_;
  mutable std::chrono::steady_clock::time_point taken_at_{};
};

}  // namespace

std::unique_ptr<Processes> share_snapshots(std::unique_ptr<Processes> inner, std::chrono::milliseconds max_age) {
  return std::make_unique<SharedSnapshots>(std::move(inner), max_age);
}

std::vector<std::uint32_t> processes_named(const Processes& processes, std::string_view name,
                                           const std::vector<std::uint32_t>& excluded) {
  std::vector<std::uint32_t> out;
  auto snapshot = processes.snapshot();
  if (!snapshot || name.empty()) return out;
  for (const auto& p : *snapshot) {
    if (std::find(excluded.begin(), excluded.end(), p.pid) != excluded.end()) continue;
    if (std::any_of(p.names.begin(), p.names.end(), [&](const std::string& n) { return text::ascii_iequals(n, name); }))
      out.push_back(p.pid);
  }
  return out;
}

}  // namespace tvl::platform
