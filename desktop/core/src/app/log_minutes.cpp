#include "app/log_minutes.hpp"

#include <chrono>
#include <memory>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/notify.hpp"
#include "runtime/periodic.hpp"

namespace tvl::app {

namespace {

// The wait while no kind holds a line back; a kind that starts to wakes the timer at once.
constexpr auto kIdleWait = std::chrono::minutes(1);

// The log's wake is dropped when the timer ends, however it ends.
struct HoldWake {
  explicit HoldWake(std::shared_ptr<runtime::Notify> wake) { log::set_hold_wake([wake] { wake->notify(); }); }
  ~HoldWake() { log::set_hold_wake({}); }
  HoldWake(const HoldWake&) = delete;
  HoldWake& operator=(const HoldWake&) = delete;
};

}  // namespace

runtime::Task<void> log_minutes(runtime::Clock& clock) {
  auto wake = std::make_shared<runtime::Notify>();
  HoldWake told{wake};
  runtime::Periodic every{.target = std::string(log::kAppTarget),
                          .failed = "log minutes failed",
                          .period = kIdleWait,
                          .wake = wake.get()};
  co_await runtime::run_periodic(clock, std::move(every), []() -> runtime::Task<runtime::Next> {
    auto next = log::end_finished_minutes();
    co_return next ? runtime::Next(*next) : runtime::Next(kIdleWait);
  });
}

}  // namespace tvl::app
